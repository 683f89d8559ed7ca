// Shared pieces of the fuzz targets: a private registry per process, the
// checks every iteration ends with, embedding a control on a form, and a
// decoder that turns fuzz bytes into VARIANTs of every kind.
//
//     extern "C" int LLVMFuzzerInitialize(int*, char***) { cefuzz::InitProcess(); return 0; }
//     extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
//     {
//         cefuzz::Baseline baseline;        // handle and window counts now
//         ... drive the platform ...
//         baseline.Check("after the input"); // aborts on growth
//         return 0;
//     }
//
// A failed check prints what was wrong and aborts, which libFuzzer reports as
// a crash with the input that caused it.
//
// Thread safety: one fuzzing thread; the platform's own threads are joined
// before an iteration ends.
#pragma once

#include "com/Com.h"
#include "comlib/ComPtr.h"
#include "comlib/Site.h"
#include "kernel/Kernel.h"
#include "oleaut/OleAuto.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace cefuzz {

// Points the registry at a file in a fresh private folder (on tmpfs when
// there is one) and removes the folder at exit. Call before any platform use.
void InitProcess();
// The private folder made by InitProcess.
const std::string& WorkDirectory();

[[noreturn]] void Fail(const char* what, const std::string& detail = {});
inline void Expect(bool ok, const char* what, const std::string& detail = {})
{
    if (!ok)
        Fail(what, detail);
}
std::string HexResult(HRESULT hr);
std::string Narrow(const char16_t* text, size_t length);
std::string Narrow(const std::u16string& text);

// Handle and window counts at construction; Check aborts when either grew.
class Baseline {
public:
    Baseline();
    void Check(const char* when) const;

private:
    LONG m_handles { 0 };
    LONG m_windows { 0 };
};

// Dispatches the thread's queued messages, at most `limit` of them.
void PumpMessages(int limit = 256);

// Registers a deliverable (DllRegisterServer) in the private registry once.
bool RegisterServer(const char* libraryPath);

// A control created through COM and embedded in a site on its own form.
class EmbeddedControl {
public:
    EmbeddedControl(REFCLSID clsid, bool activate);
    ~EmbeddedControl();
    EmbeddedControl(const EmbeddedControl&) = delete;
    EmbeddedControl& operator=(const EmbeddedControl&) = delete;

    IDispatch* Dispatch() const { return m_dispatch; }
    IUnknown* Unknown() const { return m_dispatch; }
    // Deactivates and closes the site, releases the control, destroys the form.
    void Destroy();

private:
    ce::FormWindow m_form;
    ce::ComPtr<ce::ControlSite> m_site;
    IDispatch* m_dispatch { nullptr };
};

// An automation object that knows nothing: every member is unknown. Its
// count of references lets a target prove that a control gave back every
// reference it took.
class UnrelatedObject final : public IDispatch {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }
    ULONG References() const { return m_refs; }

private:
    std::atomic<ULONG> m_refs { 1 };
};

// A sink for a control's events: counts them and runs onEvent and
// onEventWith for each.
class EventSink final : public IDispatch {
public:
    explicit EventSink(REFIID events)
        : m_events(events)
    {
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;
    ULONG References() const { return m_refs; }

    std::function<void(DISPID)> onEvent;
    // Also runs for each event, with the arguments the control passed.
    std::function<void(DISPID, DISPPARAMS*)> onEventWith;
    int events { 0 };

private:
    IID m_events;
    std::atomic<ULONG> m_refs { 1 };
};

// Connects a sink to the control's connection point for `events` for the
// scope of the object.
class Connection {
public:
    Connection(IUnknown* control, REFIID events, IDispatch* sink);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

private:
    IConnectionPoint* m_point { nullptr };
    DWORD m_cookie { 0 };
};

// A text form of every key and value the registry API shows (to a bounded
// depth and count); fails the run when the API contradicts itself.
std::string DumpRegistry();

// The 32-bit and 64-bit FNV-1a hashes the platform's checked formats carry.
uint32_t Fnv1a32(const uint8_t* data, size_t size);
uint64_t Fnv1a64(const char* data, size_t size);

// Text from fuzz bytes: either one character per byte or UTF-16 code units
// (unpaired surrogates and NULs included), as the first byte says.
std::u16string ConsumeText(FuzzedDataProvider& in, size_t maxLength);

// Builds VARIANTs from fuzz bytes. Everything it makes, including the
// storage that by-reference values point at, belongs to the builder until
// Clear, which frees it whatever the callee did with it.
class VariantBuilder {
public:
    // Objects that VT_DISPATCH and VT_UNKNOWN values may carry; the builder
    // AddRefs what it puts into a value.
    explicit VariantBuilder(std::vector<IDispatch*> objects)
        : m_objects(std::move(objects))
    {
    }
    ~VariantBuilder() { Clear(); }
    VariantBuilder(const VariantBuilder&) = delete;
    VariantBuilder& operator=(const VariantBuilder&) = delete;

    // A value of any type the input chooses, by-reference forms included.
    void Build(FuzzedDataProvider& in, VARIANT& out);
    // Frees the by-reference storage made so far (the values themselves
    // are cleared by their owner).
    void Clear();

private:
    void BuildPlain(FuzzedDataProvider& in, VARIANT& out, int depth);
    SAFEARRAY* BuildArray(FuzzedDataProvider& in, int depth);
    IDispatch* PickObject(FuzzedDataProvider& in);

    std::vector<IDispatch*> m_objects;
    std::vector<VARIANT*> m_slots;
};

} // namespace cefuzz
