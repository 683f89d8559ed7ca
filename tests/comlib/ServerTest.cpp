// The test server end to end, as a container sees it: registration through
// its entry points, creation by ProgID, driving it through IDispatch by
// names, events to connected sinks, error information, unloading, removal of
// its registration, and the symbols it exports.
#include "TestServerIds.h"
#include "TestSupport.h"

#include "com/Com.h"
#include "com/Registry.h"
#include "oleaut/ErrorInfo.h"
#include "oleaut/OleAuto.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

using namespace comlibtest;
using namespace testserver;

namespace {

// Exercises the server library from outside, through its entry points, the registry and its COM
// interfaces. The fixture loads the library and registers it first, because Create finds the class
// by ProgID and lets COM load it from the registered path. CallByName turns a member name into a
// DISPID and invokes it; the tests use it to set properties, call methods and make the server fire
// events at sinks connected through EventPoint. A test that gives up the object or the library
// early must null the member, or TearDown would release it again. The export test works on the
// library file alone.
const char16_t* ServerPath()
{
    // Built on the first call and kept for the rest of the process, so the returned pointer stays
    // valid.
    static const std::u16string path = [] {
        std::u16string out;
        // Each byte becomes one UTF-16 unit, which fits an ASCII path. The step through unsigned
        // char keeps bytes above 0x7F from being sign-extended.
        for (const char* p = CE_TESTSERVER_PATH; *p; ++p)
            out += static_cast<char16_t>(static_cast<unsigned char>(*p));
        return out;
    }();
    return path.c_str();
}

// A missing key or value counts as 0, so a counter that was never written can be compared like the
// others.
DWORD Counter(const char16_t* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kCounterKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueEx(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
        value = 0;
    RegCloseKey(key);
    return value;
}

// Being able to open the key for reading is the whole test, so a failure for another reason also
// counts as absent.
bool KeyExists(HKEY root, const std::u16string& name)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A missing key and a missing value give different marker texts, so a failed comparison shows
// which of the two was absent.
std::u16string DefaultValue(HKEY root, const std::u16string& name)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return u"<no key>";
    char16_t buffer[1024] {};
    // One character is held back: 2046 of the 2048 bytes are offered, so the zeroed buffer still
    // ends in a null when the stored data has none.
    DWORD size = sizeof buffer - sizeof(char16_t);
    LONG rc = RegQueryValueEx(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::u16string(buffer) : u"<no value>";
}

// The cast is unchecked, so Fn must match the signature of the exported function. A name that is
// not exported gives null, which callers test before the call.
template <class Fn>
Fn Entry(HMODULE library, const char* name)
{
    return reinterpret_cast<Fn>(GetProcAddress(library, name));
}

// A number in a VARIANT owns no memory, so the results of this and of Double need no VariantClear.
VARIANT Long(LONG value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}
VARIANT Double(double value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}
// The caller clears it.
VARIANT Text(const char16_t* text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

// Calls a member by its name with the arguments given first first.
HRESULT CallByName(IDispatch* object, const char16_t* name, WORD flags, std::vector<VARIANT> args,
    VARIANT* result = nullptr, EXCEPINFO* excepInfo = nullptr)
{
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = { const_cast<LPOLESTR>(name) };
    // An unknown name ends here with the code from GetIDsOfNames, and Invoke is not reached.
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr))
        return hr;
    // DISPPARAMS takes arguments last first, so { who, 7 } is sent as { 7, who }. These are
    // shallow copies: strings still belong to the caller, who clears them after the call.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params { reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0 };
    // A property put has to name its new value with DISPID_PROPERTYPUT. Named arguments come first
    // in the array, and after the reversal that place holds the last argument given, which is the
    // value.
    if (flags & DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    UINT argErr = 0;
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, excepInfo, &argErr);
}

// The length comes from the BSTR itself, so embedded nulls survive. A null BSTR gives the marker
// text and not an empty string.
std::u16string TextOf(const VARIANT& v)
{
    return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"<not text>";
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the load and the registration, so that the server's writes and the tests'
        // reads meet in the same registry.
        UsePrivateRegistry();
        m_library = LoadLibrary(ServerPath());
        ASSERT_NE(m_library, nullptr);
        auto registerServer = Entry<HRESULT (*)()>(m_library, "DllRegisterServer");
        ASSERT_NE(registerServer, nullptr);
        ASSERT_EQ(registerServer(), S_OK);
    }
    void TearDown() override
    {
        // A fatal failure in SetUp skips the test body but not TearDown, hence the null checks.
        // The object goes before the library because its Release runs code inside the server.
        if (m_object)
            m_object->Release();
        if (m_library)
            FreeLibrary(m_library);
        // COM holds a load of its own from creating objects, which FreeLibrary above does not give
        // back; this lets it go if the server agrees to unload.
        CoFreeUnusedLibraries();
        SetErrorInfo(0, nullptr);
    }
    // Returns void because the ASSERT macros need that. EventPoint returns a value, so it uses
    // EXPECT with explicit null checks.
    void Create()
    {
        CLSID clsid {};
        ASSERT_EQ(CLSIDFromProgID(kProgId, &clsid), S_OK);
        ASSERT_EQ(clsid, CLSID_TestWidget);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                      reinterpret_cast<void**>(&m_object)),
            S_OK);
        ASSERT_NE(m_object, nullptr);
    }
    // Asks the object for its default source interface and looks the connection point up by that
    // answer, so the two interfaces are shown to agree. The caller owns the returned reference and
    // must release it; null means a step failed.
    IConnectionPoint* EventPoint()
    {
        IProvideClassInfo2* classInfo = nullptr;
        EXPECT_EQ(m_object->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&classInfo)), S_OK);
        if (!classInfo)
            return nullptr;
        GUID source {};
        EXPECT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
        classInfo->Release();
        EXPECT_EQ(source, DIID_ITestWidgetEvents);
        IConnectionPointContainer* container = nullptr;
        EXPECT_EQ(m_object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
        if (!container)
            return nullptr;
        IConnectionPoint* point = nullptr;
        EXPECT_EQ(container->FindConnectionPoint(source, &point), S_OK);
        container->Release();
        return point;
    }

    HMODULE m_library { nullptr };
    IDispatch* m_object { nullptr };
};

// DllRegisterServer writes the class with the module's path, both ProgIDs and the type library.
TEST_F(ServerTest, RegisterServerWritesClassProgIdAndTypeLibrary)
{
    std::u16string clsidKey = std::u16string(u"CLSID\\") + kClsidText;
    WCHAR path[1024] {};
    // The returned length leaves out the terminating null, so it serves directly as the length of
    // the expected text.
    DWORD n = GetModuleFileName(m_library, path, 1024);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, clsidKey + u"\\InprocServer32"), std::u16string(path, n));
    EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, clsidKey + u"\\ProgID"), kProgId);
    EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, std::u16string(kProgId) + u"\\CLSID"), kClsidText);
    CLSID clsid {};
    EXPECT_EQ(CLSIDFromProgID(kVersionIndependentProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestWidget);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"TypeLib\\{6C1B2E43-3A5D-4F7E-9B21-0D4C8A7E5F11}"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Interface\\{6C1B2E41-3A5D-4F7E-9B21-0D4C8A7E5F11}"));
}

// DllGetClassObject refuses classes it does not hold and null out pointers.
TEST_F(ServerTest, GetClassObjectRefusesUnknownClassesAndNullOut)
{
    auto getClassObject = Entry<LPFNGETCLASSOBJECT>(m_library, "DllGetClassObject");
    ASSERT_NE(getClassObject, nullptr);
    // Starts non-null, so the null check below proves that the refused call cleared it.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(getClassObject(CLSID_Missing, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(getClassObject(CLSID_TestWidget, IID_IClassFactory, nullptr), E_POINTER);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(CLSID_TestWidget, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // A non-null outer object is what asks for aggregation, and the factory at hand serves as one.
    IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    factory->Release();
}

// Properties of several types and a method with an optional argument work through IDispatch by name.
TEST_F(ServerTest, PropertiesAndMethodsWorkByName)
{
    Create();
    VARIANT name = Text(u"abc");
    EXPECT_EQ(CallByName(m_object, u"Name", DISPATCH_PROPERTYPUT, { name }), S_OK);
    // The text is freed right after the put, so reading "abc" back below shows that the server
    // kept a copy.
    VariantClear(&name);
    // The lower-case name here and "NAME" below show that members are found regardless of case.
    EXPECT_EQ(CallByName(m_object, u"count", DISPATCH_PROPERTYPUT, { Long(5) }), S_OK);
    // A VT_I4 of 1 is converted on the way in and reads back as VT_BOOL with VARIANT_TRUE, which
    // is -1 and not 1.
    EXPECT_EQ(CallByName(m_object, u"Enabled", DISPATCH_PROPERTYPUT, { Long(1) }), S_OK);
    EXPECT_EQ(CallByName(m_object, u"Ratio", DISPATCH_PROPERTYPUT, { Double(2.5) }), S_OK);

    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(CallByName(m_object, u"NAME", DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(TextOf(result), u"abc");
    // The string must be freed before result is used again; the numeric results that follow own
    // nothing.
    VariantClear(&result);
    ASSERT_EQ(CallByName(m_object, u"Count", DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 5);
    ASSERT_EQ(CallByName(m_object, u"Enabled", DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
    ASSERT_EQ(CallByName(m_object, u"Ratio", DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_R8);
    EXPECT_EQ(result.dblVal, 2.5);

    VARIANT who = Text(u"Bob");
    ASSERT_EQ(CallByName(m_object, u"Greet", DISPATCH_METHOD, { who }, &result), S_OK);
    EXPECT_EQ(TextOf(result), u"Hello, Bob!");
    VariantClear(&result);
    // Without a second argument the greeting ends in "!". Here the number 7 takes that place and
    // is turned into text.
    ASSERT_EQ(CallByName(m_object, u"Greet", DISPATCH_METHOD, { who, Long(7) }, &result), S_OK);
    EXPECT_EQ(TextOf(result), u"Hello, Bob7");
    VariantClear(&result);
    VariantClear(&who);
    EXPECT_EQ(CallByName(m_object, u"NoSuchMember", DISPATCH_METHOD, {}), DISP_E_UNKNOWNNAME);
}

// An event fired by the server reaches both connected sinks in connection order, with its arguments.
TEST_F(ServerTest, EventsReachBothSinksInConnectionOrder)
{
    Create();
    IConnectionPoint* point = EventPoint();
    ASSERT_NE(point, nullptr);
    std::vector<SinkCall> log;
    // Both sinks write to one log, which makes the order between them visible. They live on the
    // stack, so they must be disconnected before the test ends.
    RecordingSink first("first", &log), second("second", &log);
    DWORD firstCookie = 0, secondCookie = 0;
    ASSERT_EQ(point->Advise(&first, &firstCookie), S_OK);
    ASSERT_EQ(point->Advise(&second, &secondCookie), S_OK);
    // Cookies count up from 1 in connection order, so the initial 0 cannot pass for one of them.
    EXPECT_EQ(firstCookie, 1u);
    EXPECT_EQ(secondCookie, 2u);

    VARIANT name = Text(u"xy");
    CallByName(m_object, u"Name", DISPATCH_PROPERTYPUT, { name });
    VariantClear(&name);
    CallByName(m_object, u"Count", DISPATCH_PROPERTYPUT, { Long(3) });
    // Raise fires event 1 without arguments, then event 2 with the name and the count. Two events
    // to two sinks make four entries, and both sinks hear event 1 before event 2 starts.
    ASSERT_EQ(CallByName(m_object, u"Raise", DISPATCH_METHOD, {}), S_OK);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].sink, "first");
    EXPECT_EQ(log[0].id, 1);
    EXPECT_TRUE(log[0].args.empty());
    EXPECT_EQ(log[1].sink, "second");
    EXPECT_EQ(log[1].id, 1);
    for (size_t i : { 2u, 3u }) {
        EXPECT_EQ(log[i].sink, i == 2 ? "first" : "second");
        EXPECT_EQ(log[i].id, 2);
        EXPECT_EQ(log[i].args, (std::vector<std::string> { "BSTR:xy", "I4:3" }));
    }
    EXPECT_EQ(point->Unadvise(firstCookie), S_OK);
    EXPECT_EQ(point->Unadvise(secondCookie), S_OK);
    // A cookie is good for one disconnection; using it again is refused.
    EXPECT_EQ(point->Unadvise(secondCookie), CONNECT_E_NOCONNECTION);
    point->Release();
}

// A sink that disconnects itself during an event does not stop the other sink from hearing it.
TEST_F(ServerTest, SinkDisconnectingDuringFiringDoesNotBreakTheWalk)
{
    Create();
    IConnectionPoint* point = EventPoint();
    ASSERT_NE(point, nullptr);
    std::vector<SinkCall> log;
    RecordingSink first("first", &log), second("second", &log);
    DWORD firstCookie = 0, secondCookie = 0;
    ASSERT_EQ(point->Advise(&first, &firstCookie), S_OK);
    ASSERT_EQ(point->Advise(&second, &secondCookie), S_OK);
    // Runs inside the first event, so the connection disappears while the server is still going
    // through its sinks. The first sink then hears event 1 alone and the second hears both, which
    // makes three entries.
    first.onInvoke = [&] { EXPECT_EQ(point->Unadvise(firstCookie), S_OK); };
    ASSERT_EQ(CallByName(m_object, u"Raise", DISPATCH_METHOD, {}), S_OK);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].sink, "first");
    EXPECT_EQ(log[1].sink, "second");
    EXPECT_EQ(log[2].sink, "second");
    EXPECT_EQ(log[2].id, 2);
    // Zero means that neither the dropped connection nor the firing still holds a reference to the
    // sink.
    EXPECT_EQ(first.RefCount(), 0u);
    point->Unadvise(secondCookie);
    point->Release();
}

// A failing member's error information reaches the caller through EXCEPINFO, and through GetErrorInfo without it.
TEST_F(ServerTest, FailingMemberReportsErrorInformation)
{
    Create();
    EXCEPINFO info {};
    // With an EXCEPINFO supplied, Invoke answers DISP_E_EXCEPTION and the member's own code moves
    // to scode. Without one, as in the second call below, that code is the direct result.
    EXPECT_EQ(CallByName(m_object, u"Count", DISPATCH_PROPERTYPUT, { Long(-1) }, nullptr, &info), DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, CE_HR(0x800A017C));
    EXPECT_EQ(std::u16string(info.bstrDescription ? info.bstrDescription : u""), u"Invalid property value");
    EXPECT_EQ(std::u16string(info.bstrSource ? info.bstrSource : u""), kProgId);
    // The caller of Invoke owns these three strings. SysFreeString accepts null, so unset ones
    // need no check.
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);

    // Empties the slot, so the report read next can only come from the second call.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(CallByName(m_object, u"Count", DISPATCH_PROPERTYPUT, { Long(-2) }), CE_HR(0x800A017C));
    IErrorInfo* error = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &error), S_OK);
    BSTR text = nullptr;
    error->GetDescription(&text);
    EXPECT_EQ(std::u16string(text ? text : u""), u"Invalid property value");
    SysFreeString(text);
    GUID iid {};
    error->GetGUID(&iid);
    EXPECT_EQ(iid, IID_ITestWidget);
    error->Release();

    // This member answers a code of its own instead of one in the 0x800A0000 range, yet still
    // leaves a description to read.
    EXPECT_EQ(CallByName(m_object, u"Ratio", DISPATCH_PROPERTYPUT, { Double(-1) }), kRatioResult);
    ASSERT_EQ(GetErrorInfo(0, &error), S_OK);
    error->GetDescription(&text);
    EXPECT_EQ(std::u16string(text ? text : u""), u"The ratio cannot be negative");
    SysFreeString(text);
    error->Release();

    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(m_object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ITestWidget), S_OK);
    // The call went through IDispatch, but error information is promised for the interface that
    // declares the members.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    support->Release();
}

// Objects and locked factories keep the server loaded; after the last release it unloads and DllMain sees the detach.
TEST_F(ServerTest, ServerUnloadsAfterTheLastRelease)
{
    auto canUnloadNow = Entry<LPFNCANUNLOADNOW>(m_library, "DllCanUnloadNow");
    ASSERT_NE(canUnloadNow, nullptr);
    EXPECT_EQ(canUnloadNow(), S_OK);
    // The two counters are compared with each other and not with fixed numbers, so earlier loads
    // do not matter: one more attach than detach means one live load.
    DWORD attached = Counter(u"Attached");
    DWORD detached = Counter(u"Detached");
    EXPECT_EQ(attached, detached + 1) << "loaded once by this test";

    Create();
    IConnectionPoint* point = EventPoint();
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    m_object->Release();
    // Nulled so that TearDown does not release the object a second time.
    m_object = nullptr;
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "the held connection point keeps its object";
    point->Release();
    EXPECT_EQ(canUnloadNow(), S_OK);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                  reinterpret_cast<void**>(&factory)),
        S_OK);
    EXPECT_EQ(canUnloadNow(), S_OK) << "an unlocked factory does not count";
    // The lock belongs to the server and not to the factory, so it still holds after the factory
    // is released on the next line.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    // Gives up the test's own load, which leaves COM's as the one that can keep the module in
    // memory. COM then asks the server, is refused, and does not unload it.
    FreeLibrary(m_library);
    m_library = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_EQ(Counter(u"Detached"), detached) << "a locked server must stay loaded";
    // GetModuleHandle adds no reference, so the check itself cannot keep the server loaded.
    ASSERT_NE(GetModuleHandle(ServerPath()), nullptr);

    ASSERT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                  reinterpret_cast<void**>(&factory)),
        S_OK);
    // A different factory object undoes the lock, which works because the count is shared by the
    // whole server.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(canUnloadNow(), S_OK);
    // With the lock gone and the test's load given up, this drops the last load. The canUnloadNow
    // pointer must not be called from here on, since its code is no longer mapped.
    CoFreeUnusedLibraries();
    EXPECT_EQ(Counter(u"Detached"), detached + 1);
    EXPECT_EQ(GetModuleHandle(ServerPath()), nullptr);
}

// DllUnregisterServer removes the class and ProgID entries, leaves the type library, and answers S_OK.
TEST_F(ServerTest, UnregisterServerRemovesTheEntries)
{
    auto unregisterServer = Entry<HRESULT (*)()>(m_library, "DllUnregisterServer");
    ASSERT_NE(unregisterServer, nullptr);
    EXPECT_EQ(unregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + kClsidText));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID")) << "the shared CLSID key stays";
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kProgId));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kVersionIndependentProgId));
    CLSID clsid {};
    EXPECT_EQ(CLSIDFromProgID(kProgId, &clsid), CO_E_CLASSSTRING);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"TypeLib\\{6C1B2E43-3A5D-4F7E-9B21-0D4C8A7E5F11}"));
    IDispatch* object = nullptr;
    // The fixture still has the library loaded, but COM finds classes through the registry, so
    // creation fails once the entries are gone.
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                  reinterpret_cast<void**>(&object)),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(unregisterServer(), S_OK) << "unregistering twice is harmless";
}

// The server library exports exactly the five entry points.
TEST(ServerExportsTest, OnlyTheFiveEntryPointsAreExported)
{
    // -D lists the dynamic symbols and --defined-only leaves out those the library imports. The
    // quotes keep a path with spaces in one piece.
    std::string command = std::string("nm -D --defined-only '") + CE_TESTSERVER_PATH + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // The symbol name is the last field of a line, so a line ending in "T DllMain" gives
        // "DllMain".
        size_t space = text.rfind(' ');
        if (space != std::string::npos)
            exported.insert(text.substr(space + 1));
    }
    // pclose answers the exit status of the command, so an nm that is missing or fails is not
    // mistaken for a library without exports.
    ASSERT_EQ(::pclose(pipe), 0) << "nm failed";
    const std::set<std::string> expected { "DllMain", "DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
        "DllUnregisterServer" };
    // Comparing whole sets catches an extra symbol as well as a missing one, whatever order nm
    // lists them in.
    EXPECT_EQ(exported, expected);
}

} // namespace
