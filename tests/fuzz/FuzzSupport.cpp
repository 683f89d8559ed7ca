/*
 * Gives fuzz targets their process setup, failure reporting, leak checks, control hosting and
 * argument values. InitProcess points the registry at a private folder and has to run before
 * RegisterServer, so that registration lands there. EmbeddedControl, Connection and EventSink then
 * host a control and receive its events, while Baseline compares handle and window counts around
 * that lifetime. Fail aborts the process instead of returning an error. VariantBuilder turns fuzz
 * input into VARIANT arguments and owns the storage behind the by-reference ones until Clear.
 */
#include "FuzzSupport.h"

#include "com/Registry.h"
#include "user/User.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <unistd.h>

namespace cefuzz {

namespace {

// Empty until InitProcess has made the folder; both the setup and the removal use that as their
// test.
std::string g_workDirectory;

void RemoveWorkDirectory()
{
    if (g_workDirectory.empty())
        return;
    // The overload with an error code keeps a failed removal from throwing during exit.
    std::error_code ignored;
    std::filesystem::remove_all(g_workDirectory, ignored);
}

} // namespace

void InitProcess()
{
    // A repeated call keeps the first folder and registers no second exit handler.
    if (!g_workDirectory.empty())
        return;
    // A tmpfs keeps the registry's flushed writes cheap.
    std::string base = "/tmp";
    // Later choices override earlier ones: a writable /dev/shm wins over TMPDIR, which wins over
    // /tmp.
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp)
        base = tmp;
    if (std::filesystem::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0)
        base = "/dev/shm";
    std::string pattern = base + "/cefuzz.XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer with a
    // terminator.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        Fail("cannot make a private folder", pattern);
    g_workDirectory = buffer.data();
    // Runs on a normal exit; abort skips exit handlers, so the folder stays behind after a failed
    // check.
    std::atexit(RemoveWorkDirectory);
    std::string registry = g_workDirectory + "/registry";
    ::setenv("CEPLATFORM_REGISTRY", registry.c_str(), 1);
    // The variable has to be set before this call for the reload to pick up the private path.
    ce::ReloadRegistry();
}

const std::string& WorkDirectory()
{
    return g_workDirectory;
}

// Does not return. The abort signal is what tells the fuzzing engine that the current input
// failed.
void Fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "\n==fuzz check failed== %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    // abort need not flush streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

std::string HexResult(HRESULT hr)
{
    // Ten characters and a terminator fit easily; E_FAIL gives "0x80004005".
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// Replaces whatever lies outside printable ASCII with '?', one for one, so the output keeps the
// length of the text and cannot break up a report line.
std::string Narrow(const char16_t* text, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; ++i)
        out += (text[i] >= 0x20 && text[i] < 0x7F) ? char(text[i]) : '?';
    return out;
}

std::string Narrow(const std::u16string& text)
{
    return Narrow(text.data(), text.size());
}

// Takes both counts at construction, so it must be created after anything that is meant to stay
// alive past Check.
Baseline::Baseline()
    : m_handles(CeHandleCount())
    , m_windows(CeWindowCount())
{
}

void Baseline::Check(const char* when) const
{
    LONG handles = CeHandleCount();
    LONG windows = CeWindowCount();
    // Compares for equality, so a count that fell, as after closing a handle twice, fails just
    // like a leak.
    if (handles != m_handles)
        Fail("the handle table did not return to its baseline",
            std::string(when) + ": " + std::to_string(m_handles) + " -> " + std::to_string(handles));
    if (windows != m_windows)
        Fail("windows were left behind",
            std::string(when) + ": " + std::to_string(m_windows) + " -> " + std::to_string(windows));
}

// Returns as soon as the queue is empty and does not wait. The limit ends the loop even if each
// dispatched message posts another.
void PumpMessages(int limit)
{
    MSG msg;
    for (int i = 0; i < limit && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

bool RegisterServer(const char* libraryPath)
{
    // Remembers failures as well as successes, so a library is loaded and asked to register once
    // per path.
    static std::map<std::string, bool> done;
    auto found = done.find(libraryPath);
    if (found != done.end())
        return found->second;
    std::string path = libraryPath;
    std::u16string wide(path.begin(), path.end());
    bool ok = false;
    if (HMODULE lib = LoadLibrary(wide.c_str())) {
        auto entry = reinterpret_cast<HRESULT (*)(void)>(GetProcAddress(lib, "DllRegisterServer"));
        // A library without the entry point counts as failed, just like one whose registration
        // returns an error.
        ok = entry && SUCCEEDED(entry());
        FreeLibrary(lib);
    }
    done[path] = ok;
    return ok;
}

EmbeddedControl::EmbeddedControl(REFCLSID clsid, bool activate)
{
    // The steps build on one another: the site needs the form's window, attaching needs the
    // control, and the control is initialised before it is activated.
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
        reinterpret_cast<void**>(&m_dispatch));
    Expect(SUCCEEDED(hr) && m_dispatch, "the control cannot be created", HexResult(hr));
    m_form.Create(nullptr, RECT { 0, 0, 400, 300 }, u"Form", WS_VISIBLE);
    hr = ce::ControlSite::Create(m_form.m_hWnd.load(), m_site.Put());
    Expect(SUCCEEDED(hr), "no site", HexResult(hr));
    Expect(SUCCEEDED(m_site->Attach(m_dispatch)), "the site cannot attach the control");
    Expect(SUCCEEDED(m_site->InitNew()), "InitNew failed");
    if (activate)
        Expect(SUCCEEDED(m_site->Activate(OLEIVERB_INPLACEACTIVATE, RECT { 10, 10, 210, 60 })),
            "in-place activation failed");
}

EmbeddedControl::~EmbeddedControl()
{
    Destroy();
}

// Takes things down in reverse order and clears each pointer, so an explicit call followed by the
// destructor does the work once.
void EmbeddedControl::Destroy()
{
    if (m_site) {
        // The site lets go of the control before the last reference held here is released.
        m_site->Deactivate();
        m_site->Close();
        m_site.Reset();
    }
    if (m_dispatch) {
        m_dispatch->Release();
        m_dispatch = nullptr;
    }
    if (m_form.m_hWnd.load())
        m_form.DestroyWindow();
    // Dispatches what the teardown posted, so that it is handled before the caller compares
    // counts.
    PumpMessages();
}

HRESULT UnrelatedObject::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    // Both interfaces get the same pointer, which keeps the object's COM identity stable. The
    // added reference belongs to the caller.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT UnrelatedObject::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

// Agrees with the count of zero above: no index is valid.
HRESULT UnrelatedObject::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    return DISP_E_BADINDEX;
}

HRESULT EventSink::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    // The event interface is answered with the plain IDispatch pointer, since events arrive
    // through Invoke.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, m_events)) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT EventSink::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*)
{
    // Counted before the handlers run, so a handler sees a number that includes its own event.
    ++events;
    if (onEvent)
        onEvent(id);
    // Both handlers run if both are set, this one second and with the arguments. The control gets
    // S_OK in any case.
    if (onEventWith)
        onEventWith(id, params);
    return S_OK;
}

Connection::Connection(IUnknown* control, REFIID events, IDispatch* sink)
{
    IConnectionPointContainer* container = nullptr;
    HRESULT hr = control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    Expect(SUCCEEDED(hr) && container, "the control has no connection points", HexResult(hr));
    hr = container->FindConnectionPoint(events, &m_point);
    // The container is needed just for the lookup; the connection point holds its own reference
    // and is kept for the destructor.
    container->Release();
    Expect(SUCCEEDED(hr) && m_point, "the control has no connection point for its events", HexResult(hr));
    hr = m_point->Advise(sink, &m_cookie);
    Expect(SUCCEEDED(hr), "Advise failed", HexResult(hr));
}

Connection::~Connection()
{
    if (!m_point)
        return;
    // The cookie means something to this connection point alone, so the sink is withdrawn before
    // the point is released.
    m_point->Unadvise(m_cookie);
    m_point->Release();
}

namespace {

// Roots count as depth 0, so up to 41 levels are written.
constexpr int kMaxDepth = 40;
// One counter runs across the four roots. Past the limit, keys are left out without a mark in the
// text.
constexpr size_t kMaxKeys = 2000;

const HKEY kRoots[] = { HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS };

// A text form of everything the API shows under a key.
void Dump(HKEY key, const std::string& path, std::string& out, int depth, size_t& keys)
{
    // Keys that are too deep are turned away before the counter moves, so they use up none of the
    // allowance.
    if (depth > kMaxDepth || ++keys > kMaxKeys)
        return;
    out += "K " + path + "\n";
    for (DWORD i = 0;; ++i) {
        WCHAR name[300];
        // Reset on each pass because the call overwrites it: it goes in as the buffer's capacity
        // and comes back as the name's length without the terminator.
        DWORD nameLength = 300;
        DWORD type = 0;
        DWORD dataSize = 0;
        // No data buffer is passed, so this yields the size that the query below is checked
        // against.
        LONG rc = RegEnumValue(key, i, name, &nameLength, nullptr, &type, nullptr, &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        cefuzz::Expect(rc == ERROR_SUCCESS, "RegEnumValue failed on a loaded registry", std::to_string(rc));
        // The extra byte keeps the pointer non-null for an empty value; a null buffer would turn
        // the query into a mere request for the size.
        std::vector<BYTE> data(dataSize + 1);
        DWORD size = dataSize;
        std::u16string valueName(name, nameLength);
        // A key's default value has an empty name and is asked for with null.
        rc = RegQueryValueEx(key, valueName.empty() ? nullptr : valueName.c_str(), nullptr, &type, data.data(), &size);
        cefuzz::Expect(rc == ERROR_SUCCESS && size == dataSize, "RegQueryValueEx disagrees with RegEnumValue",
            path + " " + cefuzz::Narrow(valueName) + ": " + std::to_string(rc));
        // A value Abc of type 4 holding the number 1 becomes "V Abc 4 4:1,0,0,0,".
        out += "V " + cefuzz::Narrow(valueName) + " " + std::to_string(type) + " " + std::to_string(size) + ":";
        for (DWORD b = 0; b < size; ++b)
            out += std::to_string(data[b]) + ",";
        out += "\n";
    }
    for (DWORD i = 0;; ++i) {
        WCHAR name[300];
        DWORD nameLength = 300;
        LONG rc = RegEnumKeyEx(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        cefuzz::Expect(rc == ERROR_SUCCESS, "RegEnumKeyEx failed on a loaded registry", std::to_string(rc));
        std::u16string childName(name, nameLength);
        HKEY child = nullptr;
        rc = RegOpenKeyEx(key, childName.c_str(), 0, KEY_READ, &child);
        cefuzz::Expect(rc == ERROR_SUCCESS, "an enumerated key cannot be opened",
            path + "\\" + cefuzz::Narrow(childName) + ": " + std::to_string(rc));
        // The child stays open while its own subtree is walked, so open handles grow with depth
        // and not with the number of keys.
        Dump(child, path + "\\" + cefuzz::Narrow(childName), out, depth + 1, keys);
        RegCloseKey(child);
    }
}

}

std::string DumpRegistry()
{
    std::string out;
    size_t keys = 0;
    // Roots are predefined handles and have no name to enumerate, so each path starts with the
    // handle's numeric value.
    for (HKEY root : kRoots)
        Dump(root, std::to_string(reinterpret_cast<uintptr_t>(root)), out, 0, keys);
    return out;
}

// XORs each byte in before multiplying, with overflow wrapping at 32 bits. Empty input returns the
// starting value.
uint32_t Fnv1a32(const uint8_t* data, size_t size)
{
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 16777619u;
    }
    return hash;
}

uint64_t Fnv1a64(const char* data, size_t size)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) {
        // Without the cast, a byte such as 0x80 could be sign-extended and flip the upper 56 bits
        // as well.
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::u16string ConsumeText(FuzzedDataProvider& in, size_t maxLength)
{
    // The first draw picks between full 16-bit units and single bytes widened to 0 through 0xFF.
    // Either way the result has at most maxLength units, and it may hold zeros or unpaired
    // surrogates.
    bool wide = in.ConsumeBool();
    std::u16string text;
    if (wide) {
        std::string bytes = in.ConsumeRandomLengthString(maxLength * 2);
        // Joins pairs with the low byte first, so 0x41 0x00 gives 'A'. An odd last byte is
        // dropped.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            text += char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
        return text;
    }
    std::string bytes = in.ConsumeRandomLengthString(maxLength);
    for (char c : bytes)
        text += char16_t(uint8_t(c));
    return text;
}

// ---------------------------------------------------------------------------
// VARIANTs.

namespace {

// The plain types a value can take; VT_VARIANT only appears by reference
// and inside arrays.
constexpr VARTYPE kPlainTypes[] = {
    VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_DISPATCH, VT_ERROR,
    VT_BOOL, VT_UNKNOWN, VT_DECIMAL, VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT,
};

// Element types of arrays.
constexpr VARTYPE kElementTypes[] = {
    VT_UI1, VT_I2, VT_I4, VT_R8, VT_BSTR, VT_VARIANT, VT_DISPATCH, VT_BOOL, VT_I1, VT_UI4,
};

// Types with no meaning in a VARIANT, carried with an all-zero payload.
constexpr VARTYPE kOddTypes[] = {
    VT_VOID, VT_HRESULT, VT_PTR, VT_SAFEARRAY, VT_CARRAY, VT_USERDEFINED, VT_LPSTR, VT_LPWSTR, VT_RECORD,
    VARTYPE(15), VARTYPE(0x48), VARTYPE(0xFFF), VARTYPE(VT_VECTOR | VT_I4), VARTYPE(VT_RESERVED | VT_I4),
    VT_ILLEGAL,
};

} // namespace

// Returns a borrowed pointer, or null one time in eight and when there are no objects. The caller
// adds a reference if it stores the pointer.
IDispatch* VariantBuilder::PickObject(FuzzedDataProvider& in)
{
    if (m_objects.empty() || in.ConsumeIntegralInRange<int>(0, 7) == 0)
        return nullptr;
    return m_objects[in.ConsumeIntegralInRange<size_t>(0, m_objects.size() - 1)];
}

// Overwrites out without clearing it, so it must not own anything on entry. Whatever is built
// belongs to out and is released by VariantClear.
void VariantBuilder::BuildPlain(FuzzedDataProvider& in, VARIANT& out, int depth)
{
    VariantInit(&out);
    VARTYPE vt = in.PickValueInArray(kPlainTypes);
    switch (vt) {
    case VT_I2:
    case VT_UI2:
        out.iVal = in.ConsumeIntegral<SHORT>();
        break;
    case VT_BOOL:
        // Any 16 bits, so that setters meet values other than -1 and 0.
        out.boolVal = in.ConsumeBool() ? VARIANT_BOOL(in.ConsumeIntegral<SHORT>()) : VARIANT_BOOL(in.ConsumeBool() ? -1 : 0);
        break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
        // Half the values fall between -3 and 20, where property ranges and their edges are likely
        // to be met; the rest use all 32 bits.
        out.lVal = in.ConsumeBool() ? in.ConsumeIntegralInRange<LONG>(-3, 20) : in.ConsumeIntegral<LONG>();
        break;
    case VT_R4:
        out.fltVal = in.ConsumeFloatingPoint<float>();
        break;
    case VT_R8:
    case VT_DATE:
        out.dblVal = in.ConsumeBool() ? double(in.ConsumeIntegralInRange<int>(-3, 20)) : in.ConsumeFloatingPoint<double>();
        break;
    case VT_CY:
    case VT_I8:
    case VT_UI8:
        out.llVal = in.ConsumeIntegral<LONGLONG>();
        break;
    case VT_I1:
    case VT_UI1:
        out.bVal = in.ConsumeIntegral<BYTE>();
        break;
    case VT_DECIMAL: {
        DECIMAL dec {};
        std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(sizeof dec);
        // A nearly exhausted input gives fewer bytes than asked for, and the rest of the value
        // stays zero.
        if (!raw.empty())
            std::memcpy(&dec, raw.data(), raw.size());
        out.decVal = dec;
        break;
    }
    case VT_BSTR:
        if (in.ConsumeIntegralInRange<int>(0, 5) == 0) {
            // A null BSTR is a valid way to pass an empty string, so setters have to cope with
            // both forms.
            out.bstrVal = nullptr;
        } else {
            std::u16string text = ConsumeText(in, 64);
            out.bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
        }
        break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        // VT_UNKNOWN can share this member because the pointers occupy the same storage and
        // IDispatch derives from IUnknown.
        out.pdispVal = PickObject(in);
        if (out.pdispVal)
            out.pdispVal->AddRef();
        break;
    default:
        break;
    }
    // The type is written last because a DECIMAL covers the whole VARIANT, including the field
    // that holds the type.
    out.vt = vt;
    // One value in ten is replaced at depth below 2. A top-level value at depth 0 builds its array
    // at depth 1 and the elements at depth 2, so arrays do not nest further.
    if (depth < 2 && in.ConsumeIntegralInRange<int>(0, 9) == 0) {
        // Releases the text or object just built before its storage is reused.
        VariantClear(&out);
        if (in.ConsumeIntegralInRange<int>(0, 4) == 0) {
            out.vt = in.PickValueInArray(kOddTypes);
            out.llVal = 0;
            return;
        }
        out.parray = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? nullptr : BuildArray(in, depth + 1);
        VARTYPE element = VT_VARIANT;
        // The type comes from the array itself so that the two agree; a null array has none, and
        // one is drawn for it.
        if (out.parray)
            SafeArrayGetVartype(out.parray, &element);
        else
            element = in.PickValueInArray(kElementTypes);
        out.vt = VARTYPE(VT_ARRAY | element);
    }
}

SAFEARRAY* VariantBuilder::BuildArray(FuzzedDataProvider& in, int depth)
{
    VARTYPE element = in.PickValueInArray(kElementTypes);
    UINT dims = in.ConsumeIntegralInRange<UINT>(1, 3);
    SAFEARRAYBOUND bounds[3] {};
    // Multiplies the dimensions, so 3 by 4 gives 12 elements and the most is 125. A single empty
    // dimension makes it zero, and the array is returned unfilled.
    ULONG total = 1;
    for (UINT d = 0; d < dims; ++d) {
        // Empty dimensions and bounds below zero are part of what is tried.
        bounds[d].cElements = in.ConsumeIntegralInRange<ULONG>(0, 5);
        bounds[d].lLbound = in.ConsumeIntegralInRange<LONG>(-2, 2);
        total *= bounds[d].cElements;
    }
    SAFEARRAY* array = SafeArrayCreate(element, dims, bounds);
    if (!array)
        return nullptr;
    void* data = nullptr;
    if (total == 0 || FAILED(SafeArrayAccessData(array, &data)))
        return array;
    UINT size = SafeArrayGetElemsize(array);
    // Walks the storage as one flat run, so neither the number of dimensions nor their lower
    // bounds matter here.
    for (ULONG i = 0; i < total; ++i) {
        BYTE* at = static_cast<BYTE*>(data) + size_t(i) * size;
        switch (element) {
        case VT_BSTR: {
            std::u16string text = ConsumeText(in, 8);
            *reinterpret_cast<BSTR*>(at) = in.ConsumeBool() ? SysAllocStringLen(text.data(), UINT(text.size())) : nullptr;
            break;
        }
        case VT_VARIANT:
            BuildPlain(in, *reinterpret_cast<VARIANT*>(at), depth + 1);
            break;
        case VT_DISPATCH:
            // A null pick leaves the element as it was created, which is zero.
            if (IDispatch* object = PickObject(in)) {
                object->AddRef();
                *reinterpret_cast<IDispatch**>(at) = object;
            }
            break;
        default: {
            std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(size);
            if (!raw.empty())
                std::memcpy(at, raw.data(), raw.size());
            break;
        }
        }
    }
    // Ends the lock taken for access; a locked array cannot be destroyed.
    SafeArrayUnaccessData(array);
    return array;
}

void VariantBuilder::Build(FuzzedDataProvider& in, VARIANT& out)
{
    if (in.ConsumeIntegralInRange<int>(0, 5) != 0) {
        BuildPlain(in, out, 0);
        return;
    }
    // By reference: the value lives in a slot the builder owns, and the
    // argument points into it.
    auto* slot = new VARIANT;
    // Recorded before it is filled, so Clear will find it whichever way the method returns.
    m_slots.push_back(slot);
    VariantInit(&out);
    if (in.ConsumeBool()) {
        BuildPlain(in, *slot, 0);
        out.vt = VARTYPE(VT_BYREF | VT_VARIANT);
        out.pvarVal = slot;
        return;
    }
    // The value is built first because its type decides whether a typed reference is possible.
    BuildPlain(in, *slot, 0);
    VARTYPE base = slot->vt;
    // Masking out the array bit lets arrays through: 0x2008 tests as 8, while 0x48 exceeds VT_UINT
    // and is passed by value.
    if (base == VT_EMPTY || base == VT_NULL || (base & ~VARTYPE(VT_ARRAY)) > VT_UINT) {
        // No by-reference form for these; hand the value over as it is.
        out = *slot;
        // Ownership has moved to the argument; without this reset, Clear would free the same text
        // or object a second time.
        VariantInit(slot);
        return;
    }
    out.vt = VARTYPE(VT_BYREF | base);
    // A DECIMAL starts at the beginning of the VARIANT, while the other values share one address
    // further in.
    out.byref = base == VT_DECIMAL ? static_cast<void*>(&slot->decVal) : static_cast<void*>(&slot->llVal);
}

// To be called once the arguments are no longer in use, since by-reference ones point into these
// slots. Clearing such an argument does not free its target, so the value is released here.
void VariantBuilder::Clear()
{
    for (VARIANT* slot : m_slots) {
        VariantClear(slot);
        delete slot;
    }
    m_slots.clear();
}

} // namespace cefuzz
