// Activation of the test server through the registry, ProgIDs and unloading.
#include "TestSupport.h"

#include "com/Registrar.h"

#include <cstdlib>

using namespace comtest;

namespace {

const GUID kTestClsid = { 0x6B1F6A3E, 0x2D40, 0x4C8B, { 0x9E, 0x11, 0x5A, 0x7C, 0x3D, 0x2B, 0x9F, 0x01 } };

class Activation : public IsolatedRegistry {
protected:
    void SetUp() override
    {
        IsolatedRegistry::SetUp();
        HMODULE server = LoadLibrary(ServerPath().c_str());
        ASSERT_NE(server, nullptr);
        auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(server, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK) << ce::LastRegistryScriptError();
        FreeLibrary(server);
    }
};

// The server's own script registers its path (%MODULE%) and its ProgIDs.
TEST_F(Activation, ServerRegistersItself)
{
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"CLSID\\{6B1F6A3E-2D40-4C8B-9E11-5A7C3D2B9F01}\\InprocServer32", nullptr),
              ServerPath());
    CLSID clsid {};
    EXPECT_EQ(CLSIDFromProgID(u"cetest.object.1", &clsid), S_OK);
    EXPECT_EQ(clsid, kTestClsid);
    clsid = {};
    EXPECT_EQ(CLSIDFromProgID(u"CeTest.Object", &clsid), S_OK) << "through CurVer";
    EXPECT_EQ(clsid, kTestClsid);
    clsid = {};
    EXPECT_EQ(CLSIDFromString(u"CeTest.Object.1", &clsid), S_OK);
    EXPECT_EQ(clsid, kTestClsid);
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(kTestClsid, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"CeTest.Object.1");
    CoTaskMemFree(progId);
}

// An object created by ProgID keeps the server loaded; once released, CoFreeUnusedLibraries unloads it.
TEST_F(Activation, CreateByProgIdAndUnload)
{
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    int attaches = g_serverAttaches, detaches = g_serverDetaches;
    CLSID clsid {};
    ASSERT_EQ(CLSIDFromProgID(u"CeTest.Object.1", &clsid), S_OK);
    IPersist* object = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, reinterpret_cast<void**>(&object)),
              S_OK);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(g_serverAttaches, attaches + 1);
    CLSID reported {};
    EXPECT_EQ(object->GetClassID(&reported), S_OK);
    EXPECT_EQ(reported, kTestClsid);

    CoFreeUnusedLibraries();
    EXPECT_EQ(g_serverDetaches, detaches) << "a live object keeps its server";
    object->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(g_serverDetaches, detaches + 1);
    CoUninitialize();
    CoUninitialize();
}

// A locked class factory keeps the server loaded until unlocked.
TEST_F(Activation, LockedFactoryKeepsServer)
{
    int detaches = g_serverDetaches;
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(kTestClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    factory->LockServer(TRUE);
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(g_serverDetaches, detaches);
    factory->LockServer(FALSE);
    CoFreeUnusedLibraries();
    EXPECT_EQ(g_serverDetaches, detaches + 1);
}

// Unregistered classes, missing libraries, bad ProgIDs and null pointers give their own errors.
TEST_F(Activation, ErrorsAreDistinct)
{
    const GUID unknown = { 0x01234567, 0x89AB, 0xCDEF, { 1, 2, 3, 4, 5, 6, 7, 8 } };
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"CLSID\\{01234567-89AB-CDEF-0102-030405060708}\\InprocServer32", nullptr,
                        u"/nonexistent/libgone.so"),
              ERROR_SUCCESS);
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CO_E_DLLNOTFOUND);
    EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IStream, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    CLSID clsid {};
    EXPECT_EQ(CLSIDFromProgID(u"No.Such.Thing", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"Bad\\ProgId", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromProgID(u"CeTest.Object.1", nullptr), E_POINTER);
    LPOLESTR progId = nullptr;
    EXPECT_EQ(ProgIDFromCLSID(unknown, &progId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(ProgIDFromCLSID(unknown, nullptr), E_POINTER);
    CoFreeUnusedLibraries();
}

// A server whose DllMain refuses to attach gives CO_E_ERRORINDLL.
TEST_F(Activation, FailedAttachIsErrorInDll)
{
    ::setenv("CE_TEST_SERVER_FAIL_ATTACH", "1", 1);
    void* object = nullptr;
    HRESULT hr = CoCreateInstance(kTestClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object);
    ::unsetenv("CE_TEST_SERVER_FAIL_ATTACH");
    EXPECT_EQ(hr, CO_E_ERRORINDLL);
    EXPECT_EQ(object, nullptr);
}

// A CurVer loop does not hang: the lookup gives up with CO_E_CLASSSTRING.
TEST_F(Activation, CurVerLoopEnds)
{
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Loop.A\\CurVer", nullptr, u"Loop.B"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Loop.B\\CurVer", nullptr, u"Loop.A"), ERROR_SUCCESS);
    CLSID clsid {};
    EXPECT_EQ(CLSIDFromProgID(u"Loop.A", &clsid), CO_E_CLASSSTRING);
}

// Unregistering through the server removes its class and ProgIDs again.
TEST_F(Activation, ServerUnregistersItself)
{
    HMODULE server = LoadLibrary(ServerPath().c_str());
    ASSERT_NE(server, nullptr);
    auto unreg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(server, "DllUnregisterServer"));
    ASSERT_EQ(unreg(), S_OK);
    FreeLibrary(server);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{6B1F6A3E-2D40-4C8B-9E11-5A7C3D2B9F01}"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CeTest.Object"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID"));
    CLSID clsid {};
    EXPECT_EQ(CLSIDFromProgID(u"CeTest.Object.1", &clsid), CO_E_CLASSSTRING);
}

} // namespace
