// Fuzzes the property-map loaders of the control base through live controls:
// a stream, a property bag or a storage made from the input is loaded into
// a control embedded on a form. The stream form carries a checksum, so in
// the sealed modes the input is only the body and the target writes a valid
// header around it. A failed load must leave the properties and the dirty
// flag as they were; a successful one must save again and reload the same.
#include "FuzzSupport.h"

#ifdef SERIALCTL_LIBRARY_PATH
#include "SerialControlIds.h"
#include "serial/SimulatedDevice.h"
#endif
#ifdef UICTL_LIBRARY_PATH
#include "control/CommandBarInterfaces.h"
#endif

#include <cstring>
#include <string>
#include <vector>

namespace {

// An entry starts with an empty name list. LLVMFuzzerInitialize fills the names from a live
// control once the library is registered, and until then the name choices below fall back to text
// from the input.
struct ControlKind {
    const char* library;
    CLSID clsid;
    std::vector<std::u16string> names; // property names the control saves to a bag
};

// Filled during start-up and read by each run. RunOnce draws an index up to size() - 1, which
// wraps for an empty list, so at least one of the library macros has to be defined.
std::vector<ControlKind>& Kinds()
{
    static std::vector<ControlKind> kinds;
    return kinds;
}

std::vector<BYTE> SaveToBytes(IUnknown* control)
{
    IPersistStreamInit* persist = nullptr;
    cefuzz::Expect(SUCCEEDED(control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist))),
        "no IPersistStreamInit");
    IStream* stream = nullptr;
    cefuzz::Expect(SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)), "no memory stream");
    // FALSE keeps the save from clearing the dirty flag. RunOnce saves before it reads the flag,
    // so clearing it here would spoil both dirty checks.
    HRESULT hr = persist->Save(stream, FALSE);
    cefuzz::Expect(hr == S_OK, "saving to a stream failed", cefuzz::HexResult(hr));
    BYTE* data = nullptr;
    ULONG size = 0;
    cefuzz::Expect(SUCCEEDED(CeGetStreamBytes(stream, &data, &size)), "no stream bytes");
    std::vector<BYTE> bytes(data, data + size);
    CoTaskMemFree(data);
    stream->Release();
    persist->Release();
    return bytes;
}

// Hands back the raw result, S_OK for dirty and S_FALSE for clean, so two readings can be compared
// directly. The interface pointer is used unchecked because RunOnce has already had SaveToBytes
// ask for the same interface.
HRESULT IsDirty(IUnknown* control)
{
    IPersistStreamInit* persist = nullptr;
    control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist));
    HRESULT hr = persist->IsDirty();
    persist->Release();
    return hr;
}

HRESULT LoadStreamBytes(IUnknown* control, const std::vector<BYTE>& bytes)
{
    IPersistStreamInit* persist = nullptr;
    control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist));
    IStream* stream = nullptr;
    // Failing to make the stream stops the run, while a failing Load is an ordinary outcome that
    // goes back to the caller to be judged.
    cefuzz::Expect(SUCCEEDED(CeCreateStreamOnBytes(bytes.data(), ULONG(bytes.size()), &stream)), "no stream");
    HRESULT hr = persist->Load(stream);
    stream->Release();
    persist->Release();
    return hr;
}

// The stream form with a correct header around a body.
std::vector<BYTE> Sealed(const std::vector<BYTE>& body)
{
    std::vector<BYTE> out { 'C', 'E', 'P', 'M', 1, 0, 0, 0 };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(BYTE(v >> (8 * i)));
    };
    // Length and checksum go in low byte first and cover the body alone, not the 16 header bytes.
    // A body of 300 bytes gives the length bytes 2C 01 00 00.
    u32(uint32_t(body.size()));
    u32(cefuzz::Fnv1a32(body.data(), body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A body in the stream form's layout with names the control knows and
// values of any type the input chooses, mostly well formed.
std::vector<BYTE> StructuredBody(FuzzedDataProvider& in, const ControlKind& kind)
{
    // The layout is a 32-bit count, then for each property a 16-bit name length in characters, the
    // name, a 16-bit type, a 32-bit value length in bytes and the value. A two-letter name with a
    // two-byte value thus takes 2 + 4 + 2 + 4 + 2 = 14 bytes.
    std::vector<BYTE> body;
    auto u16 = [&](uint16_t v) {
        body.push_back(BYTE(v));
        body.push_back(BYTE(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            body.push_back(BYTE(v >> (8 * i)));
    };
    uint32_t count = in.ConsumeIntegralInRange<uint32_t>(0, 8);
    // About one time in sixteen the written count is arbitrary, while the loop still follows the
    // real one. The loop also stops when the input runs out, so even an honest count can promise
    // more records than follow.
    u32(in.ConsumeIntegralInRange<int>(0, 15) == 0 ? in.ConsumeIntegral<uint32_t>() : count);
    static constexpr VARTYPE kTypes[] = { VT_I2, VT_I4, VT_BOOL, VT_BSTR, VT_R4, VT_R8, VT_UI1, VT_I8, VT_EMPTY,
        VT_VARIANT, VT_DISPATCH, VT_CY };
    for (uint32_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        // Four times in five a known name is taken, and the same one can come up again, so a body
        // may hold duplicates. The emptiness test must come first, as it guards size() - 1.
        std::u16string name = !kind.names.empty() && in.ConsumeIntegralInRange<int>(0, 4) != 0
            ? kind.names[in.ConsumeIntegralInRange<size_t>(0, kind.names.size() - 1)]
            : cefuzz::ConsumeText(in, 12);
        u16(uint16_t(name.size()));
        for (char16_t c : name)
            u16(c);
        VARTYPE vt = in.ConsumeBool() ? in.PickValueInArray(kTypes) : in.ConsumeIntegral<VARTYPE>();
        u16(vt);
        std::vector<BYTE> value;
        // Text is written as two bytes a character with no terminator. Other types get 0 to 9
        // bytes whatever their real width, so a value is often too short or too long for its type.
        if (vt == VT_BSTR) {
            std::u16string text = cefuzz::ConsumeText(in, 40);
            for (char16_t c : text) {
                value.push_back(BYTE(c));
                value.push_back(BYTE(c >> 8));
            }
        } else {
            value = in.ConsumeBytes<BYTE>(in.ConsumeIntegralInRange<size_t>(0, 9));
        }
        u32(in.ConsumeIntegralInRange<int>(0, 15) == 0 ? in.ConsumeIntegral<uint32_t>() : uint32_t(value.size()));
        body.insert(body.end(), value.begin(), value.end());
    }
    return body;
}

HRESULT LoadBag(FuzzedDataProvider& in, IUnknown* control, const ControlKind& kind)
{
    IPropertyBag* bag = nullptr;
    cefuzz::Expect(SUCCEEDED(CeCreatePropertyBag(&bag)), "no property bag");
    cefuzz::UnrelatedObject unrelated;
    cefuzz::VariantBuilder builder({ &unrelated });
    int count = in.ConsumeIntegralInRange<int>(0, 10);
    for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        std::u16string name = !kind.names.empty() && in.ConsumeIntegralInRange<int>(0, 4) != 0
            ? kind.names[in.ConsumeIntegralInRange<size_t>(0, kind.names.size() - 1)]
            : cefuzz::ConsumeText(in, 12);
        for (char16_t& c : name) {
            // Flipping 0x20 swaps the case of a letter, 'B' (0x42) becoming 'b' (0x62), so known
            // names also arrive in mixed case. Other characters are left out because the flip
            // would make them different characters, not another case.
            if (in.ConsumeIntegralInRange<int>(0, 7) == 0 && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
                c = char16_t(c ^ 0x20);
        }
        VARIANT value;
        builder.Build(in, value);
        // The result is not checked, so a value the bag refuses does not end the run.
        bag->Write(name.c_str(), &value);
        VariantClear(&value);
    }
    IPersistPropertyBag* persist = nullptr;
    control->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&persist));
    HRESULT hr = persist->Load(bag, nullptr);
    persist->Release();
    bag->Release();
    builder.Clear();
    // The count is read after the bag is released and the builder cleared, so that a reference
    // still held beyond the object's own can be put down to the load.
    cefuzz::Expect(unrelated.References() == 1, "loading a bag kept a reference to a value in it");
    return hr;
}

HRESULT LoadStorage(IUnknown* control, IStorage* storage)
{
    IPersistStorage* persist = nullptr;
    control->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(&persist));
    HRESULT hr = persist->Load(storage);
    persist->Release();
    return hr;
}

HRESULT LoadSealedStorage(FuzzedDataProvider& in, IUnknown* control, const std::vector<BYTE>& form)
{
    IStorage* storage = nullptr;
    cefuzz::Expect(SUCCEEDED(CeCreateMemoryStorage(&storage)), "no storage");
    std::u16string name = in.ConsumeIntegralInRange<int>(0, 5) == 0 ? cefuzz::ConsumeText(in, 12) : u"Contents";
    // This overrides the choice above half the time, leaving about 5 in 12 for the mixed-case name
    // and 1 in 12 for arbitrary text.
    if (in.ConsumeBool())
        name = u"CONTENTS";
    IStream* stream = nullptr;
    // A name the storage rejects is no error here: the load then runs on a storage without the
    // stream.
    if (SUCCEEDED(storage->CreateStream(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
            &stream))) {
        ULONG written = 0;
        stream->Write(form.data(), ULONG(form.size()), &written);
        // The stream was opened for exclusive use, so it has to be closed before the control tries
        // to open it.
        stream->Release();
    }
    HRESULT hr = LoadStorage(control, storage);
    storage->Release();
    return hr;
}

// Saves to a property bag and notes the names, so the inputs can use them.
std::vector<std::u16string> BagNames(IUnknown* control)
{
    std::vector<std::u16string> names;
    IPropertyBag* bag = nullptr;
    CeCreatePropertyBag(&bag);
    IPersistPropertyBag* persist = nullptr;
    control->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&persist));
    // The last TRUE asks for all properties, including those at their defaults, which a fresh
    // control might otherwise leave out of the list.
    cefuzz::Expect(SUCCEEDED(persist->Save(bag, FALSE, TRUE)), "saving to a property bag failed");
    ULONG count = 0;
    CePropertyBagCount(bag, &count);
    for (ULONG i = 0; i < count; ++i) {
        BSTR name = nullptr;
        VARIANT value;
        VariantInit(&value);
        if (SUCCEEDED(CePropertyBagItem(bag, i, &name, &value)))
            names.emplace_back(name, SysStringLen(name));
        SysFreeString(name);
        VariantClear(&value);
    }
    persist->Release();
    bag->Release();
    return names;
}

void RunOnce(FuzzedDataProvider& in)
{
    // The order of these draws decides what a given input means, so moving or adding one changes
    // what saved inputs exercise.
    const ControlKind& kind = Kinds()[in.ConsumeIntegralInRange<size_t>(0, Kinds().size() - 1)];
    int form = in.ConsumeIntegralInRange<int>(0, 5);
    bool activate = in.ConsumeBool();
    // Taken before the control exists and checked after the inner block closes, so the control and
    // the buffers in that block are gone by the time of the check.
    cefuzz::Baseline baseline;
    {
        cefuzz::EmbeddedControl control(kind.clsid, activate);
        IUnknown* unknown = control.Unknown();
        const std::vector<BYTE> before = SaveToBytes(unknown);
        const HRESULT dirtyBefore = IsDirty(unknown);
        HRESULT hr = S_OK;
        switch (form) {
        case 0:
            hr = LoadStreamBytes(unknown, in.ConsumeRemainingBytes<BYTE>());
            break;
        case 1:
            hr = LoadStreamBytes(unknown, Sealed(in.ConsumeRemainingBytes<BYTE>()));
            break;
        case 2:
            hr = LoadStreamBytes(unknown, Sealed(StructuredBody(in, kind)));
            break;
        case 3:
            hr = LoadBag(in, unknown, kind);
            break;
        case 4: {
            std::vector<BYTE> bytes = in.ConsumeRemainingBytes<BYTE>();
            IStorage* storage = nullptr;
            // Bytes that form no storage leave a failure in hr without reaching the control, and
            // the checks for a failed load then hold it to being unchanged.
            hr = CeCreateStorageOnBytes(bytes.data(), ULONG(bytes.size()), &storage);
            if (SUCCEEDED(hr)) {
                hr = LoadStorage(unknown, storage);
                storage->Release();
            }
            break;
        }
        case 5:
            hr = LoadSealedStorage(in, unknown, Sealed(StructuredBody(in, kind)));
            break;
        }
        // Handles waiting messages first, so that effects the load has posted show up in the
        // second snapshot.
        cefuzz::PumpMessages();
        const std::vector<BYTE> after = SaveToBytes(unknown);
        if (FAILED(hr)) {
            cefuzz::Expect(after == before, "a failed load changed the control's properties", cefuzz::HexResult(hr));
            cefuzz::Expect(IsDirty(unknown) == dirtyBefore, "a failed load changed the dirty flag");
        } else {
            cefuzz::Expect(IsDirty(unknown) == S_FALSE, "a successful load left the control dirty");
            // The input may hold arbitrary names and types, so the saved bytes are not compared
            // with it. Instead the first save is loaded and must come out of a second save byte
            // for byte.
            HRESULT again = LoadStreamBytes(unknown, after);
            cefuzz::Expect(again == S_OK, "the control cannot load what it saved", cefuzz::HexResult(again));
            cefuzz::Expect(SaveToBytes(unknown) == after, "saving what was loaded gave other bytes");
        }
        control.Destroy();
    }
    baseline.Check("after a load");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    cefuzz::InitProcess();
#ifdef SERIALCTL_LIBRARY_PATH
    for (int port = 1; port <= 16; ++port) {
        // Port 7 gives "COM7:" and port 12 gives "COM12:". The tens digit is fixed at 1, so this
        // spelling works up to port 19.
        std::u16string name = u"COM" + std::u16string(port >= 10 ? u"1" : u"") + char16_t(u'0' + port % 10) + u":";
        ce::SimulateSerialDevice(name, { .loopback = true, .timing = false });
    }
    Kinds().push_back({ SERIALCTL_LIBRARY_PATH, ce::CLSID_SerialControl, {} });
#endif
#ifdef UICTL_LIBRARY_PATH
    Kinds().push_back({ UICTL_LIBRARY_PATH, ce::CLSID_CommandBarControl, {} });
#endif
    // Goes by reference so that the names stay in the shared list. Each library is registered
    // before its control is created from the class id.
    for (ControlKind& kind : Kinds()) {
        cefuzz::Expect(cefuzz::RegisterServer(kind.library), "a control library cannot be registered", kind.library);
        cefuzz::EmbeddedControl control(kind.clsid, true);
        kind.names = BagNames(control.Unknown());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    RunOnce(in);
    return 0;
}
