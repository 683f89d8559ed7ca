// A minimal in-process COM server for the COM tests: one creatable class
// (IPersist only), a module lock count, its registry script and a string
// table as resources. It reports DllMain calls to the test program through
// ComTestServerEvent when the program exports one.
#include "com/Com.h"
#include "com/Registrar.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <new>

#define SERVER_EXPORT extern "C" __attribute__((visibility("default")))

// The same class id is spelled out twice more as text in kScript; all three must agree, or the
// registered key would name a class that DllGetClassObject refuses.
CE_DEFINE_GUID(CLSID_ComTestObject, 0x6B1F6A3E, 0x2D40, 0x4C8B, 0x9E, 0x11, 0x5A, 0x7C, 0x3D, 0x2B, 0x9F, 0x01);

namespace {

HINSTANCE g_instance = nullptr;
// Counts live TestObjects and LockServer(TRUE) calls together; DllCanUnloadNow reads nothing else.
std::atomic<LONG> g_locks { 0 };

const char kScript[] = R"(HKCR
{
    CeTest.Object.1 = s 'Com test object'
    {
        CLSID = s '{6B1F6A3E-2D40-4C8B-9E11-5A7C3D2B9F01}'
    }
    CeTest.Object = s 'Com test object'
    {
        CurVer = s 'CeTest.Object.1'
    }
    NoRemove CLSID
    {
        ForceRemove {6B1F6A3E-2D40-4C8B-9E11-5A7C3D2B9F01} = s 'Com test object'
        {
            ProgID = s 'CeTest.Object.1'
            VersionIndependentProgID = s 'CeTest.Object'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
    }
}
)";

// Sizes are in bytes and leave out the terminator: the 15 characters of "Com test server" take 32
// - 2 = 30 bytes. DllMain passes the entry count as a literal 2, so a new entry needs that changed
// too.
const CeResource kResources[] = {
    { RT_REGISTRY_ID, 101, kScript, sizeof kScript - 1 },
    { RT_STRING_ID, 200, u"Com test server", sizeof(u"Com test server") - sizeof(char16_t) },
};

void Report(const char* event)
{
    using Hook = void (*)(const char*, HINSTANCE);
    // Looked up at run time so that the server also loads into programs without the hook; dlsym
    // then gives null and the event is dropped.
    if (auto hook = reinterpret_cast<Hook>(::dlsym(RTLD_DEFAULT, "ComTestServerEvent")))
        hook(event, g_instance);
}

class TestObject final : public IPersist {
public:
    TestObject() { ++g_locks; }
    ~TestObject() { --g_locks; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPersist) {
            *ppv = static_cast<IPersist*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override
    {
        // The result is kept in a local because the object, and m_references with it, is gone
        // after the delete.
        ULONG left = --m_references;
        if (!left)
            delete this;
        return left;
    }
    HRESULT GetClassID(CLSID* pClassID) override
    {
        if (!pClassID)
            return E_POINTER;
        *pClassID = CLSID_ComTestObject;
        return S_OK;
    }

private:
    // Starts at 1, the creator's own reference, which CreateInstance gives back.
    std::atomic<ULONG> m_references { 1 };
};

class Factory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is static; it holds the module only while locked.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* object = new (std::nothrow) TestObject();
        if (!object)
            return E_OUTOFMEMORY;
        // On success the count goes 1, 2, then back to 1 at the Release, leaving the caller's
        // reference. If the interface is refused it goes from 1 to 0, which deletes the object and
        // drops its module lock.
        HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override
    {
        lock ? ++g_locks : --g_locks;
        return S_OK;
    }
};

Factory g_factory;

} // namespace

SERVER_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // Lets a test make loading fail. It comes first, so a refused attach stores no instance,
        // registers no resources and reports no event.
        if (std::getenv("CE_TEST_SERVER_FAIL_ATTACH"))
            return FALSE;
        g_instance = instance;
        CeRegisterModuleResources(instance, kResources, 2);
        Report("attach");
    } else if (reason == DLL_PROCESS_DETACH) {
        // Reported before g_instance is cleared, because Report passes that handle to the hook.
        Report("detach");
        CeUnregisterModuleResources(instance);
        g_instance = nullptr;
    }
    return TRUE;
}

SERVER_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // The class is checked before the interface, so an unknown class gives
    // CLASS_E_CLASSNOTAVAILABLE whatever riid asks for.
    if (rclsid != CLSID_ComTestObject)
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

SERVER_EXPORT HRESULT DllCanUnloadNow()
{
    return g_locks == 0 ? S_OK : S_FALSE;
}

SERVER_EXPORT HRESULT DllRegisterServer()
{
    // Needs the instance stored by the attach call, since the script is looked up among that
    // module's resources. Unregistering runs the same script with the flag false.
    return ce::RunRegistryScriptResource(g_instance, 101, true);
}

SERVER_EXPORT HRESULT DllUnregisterServer()
{
    return ce::RunRegistryScriptResource(g_instance, 101, false);
}
