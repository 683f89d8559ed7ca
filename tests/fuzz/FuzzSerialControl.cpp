// Fuzzes the serial control's automation surface: a live control embedded
// on a form, simulated devices behind every port number it can choose, and
// a container that reads on every PortEvent.
#include "DispatchDriver.h"
#include "SerialControlIds.h"

#include "serial/SimulatedDevice.h"

#include <memory>

namespace {

using cefuzz::Kind;

// Ties each property put to failure codes it may answer with. ContainerStep checks two of these
// puts by hand: WriteData accepts the same SERIAL_E_NOTOPEN, while Opened accepts just
// SERIAL_E_OPEN there because that step puts True and not False. A change to either place needs
// the other looked at.
const cefuzz::ClassRules kSerialControl {
    u"ISerialControl",
    {
        { u"PortNumber", Kind::Put, { ce::SERIAL_E_BADVALUE } },
        { u"FlowControl", Kind::Put, { ce::SERIAL_E_BADVALUE, E_FAIL } },
        { u"ReceivedCount", Kind::Put, { ce::SERIAL_E_BADVALUE } },
        { u"ReadLength", Kind::Put, { ce::SERIAL_E_BADVALUE } },
        { u"ReadFormat", Kind::Put, { ce::SERIAL_E_BADVALUE } },
        { u"ReceiveNotifyLevel", Kind::Put, { ce::SERIAL_E_BADVALUE } },
        { u"SendNotifyLevel", Kind::Put, { ce::SERIAL_E_BADVALUE } },
        { u"AssertDtr", Kind::Put, { E_FAIL } },
        { u"AssertRts", Kind::Put, { E_FAIL } },
        { u"DropNulls", Kind::Put, { E_FAIL } },
        { u"ParityErrorChar", Kind::Put, { E_FAIL } },
        { u"LineFormat", Kind::Put, { E_FAIL } },
        { u"Opened", Kind::Put, { ce::SERIAL_E_OPEN, ce::SERIAL_E_NOTOPEN } },
        { u"WriteData", Kind::Put, { ce::SERIAL_E_NOTOPEN } },
    },
    { ce::SERIAL_E_OPEN, ce::SERIAL_E_NOTOPEN },
    {},
    // Under injection: copies of texts and arrays, the port's buffers.
    { E_OUTOFMEMORY },
};

// Registration, removal and the choice of a device in LineActivity share this bound, so each port
// picked there has been registered by RunOnce.
constexpr int kPorts = 16;

// Builds the name with its trailing colon: 7 gives "COM7:" and 12 gives "COM12:". Two digits are
// the limit, so the port has to stay below 100.
std::u16string DeviceName(int port)
{
    std::u16string name = u"COM";
    if (port >= 10)
        name += char16_t(u'0' + port / 10);
    name += char16_t(u'0' + port % 10);
    name += u':';
    return name;
}

// Fresh devices for every input, so that faults one input leaves behind
// never reach the next.
void RegisterDevices()
{
    // Odd ports loop back what is written to them and even ones do not, so the port number an
    // input picks also picks the kind of line.
    for (int port = 1; port <= kPorts; ++port)
        ce::SimulateSerialDevice(DeviceName(port), { .loopback = port % 2 == 1, .timing = false });
}

void RemoveDevices()
{
    for (int port = 1; port <= kPorts; ++port)
        ce::RegisterSimulatedDevice(DeviceName(port), nullptr);
}

// The far end of the line: bytes, line changes, errors, breaks, faults.
void LineActivity(FuzzedDataProvider& in)
{
    // The port is drawn without regard to the one the control has chosen, so activity can also
    // land on a device the control is not using.
    auto device = ce::FindSimulatedDevice(DeviceName(in.ConsumeIntegralInRange<int>(1, kPorts)));
    if (!device)
        return;
    // Bytes have two of the eight values, which makes them the likeliest activity. An exhausted
    // input yields 0 and so feeds an empty string.
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
    case 1: {
        std::string bytes = in.ConsumeRandomLengthString(64);
        device->feed(bytes);
        break;
    }
    case 2:
        device->setLines({ .cts = in.ConsumeBool(), .dsr = in.ConsumeBool(), .ring = in.ConsumeBool(),
            .rlsd = in.ConsumeBool() });
        break;
    case 3:
        // Keeps the low five bits, so 0xFF becomes 0x1F.
        device->lineError(in.ConsumeIntegral<DWORD>() & 0x1F);
        break;
    case 4:
        device->sendBreak();
        break;
    case 5:
        device->failNext(static_cast<ce::SimulatedOp>(in.ConsumeIntegralInRange<int>(0, 6)));
        break;
    case 6:
        device->setBusy(static_cast<ce::SimulatedOp>(in.ConsumeIntegralInRange<int>(0, 6)),
            in.ConsumeIntegralInRange<DWORD>(0, 3));
        break;
    case 7:
        // A second draw makes unplugging rare, about one activity in 32, so that most sequences
        // keep a working line.
        if (in.ConsumeIntegralInRange<int>(0, 3) == 0)
            device->unplug();
        break;
    }
    (void)device->takeWritten();
    // The pause comes before the pump so that messages posted meanwhile are dispatched within this
    // step.
    Sleep(in.ConsumeIntegralInRange<int>(0, 2));
    cefuzz::PumpMessages();
}

HRESULT PutProperty(IDispatch* control, DISPID id, VARIANT& value)
{
    // Automation expects the new value of a property put to be a named argument with this id; a
    // purely positional one is normally refused. The value stays the caller's to clear.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params { &value, &named, 1, 1 };
    return control->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

// What a container does between calls of its own choosing: opens the port
// and writes text, so that sequences reach traffic without having to find
// both calls by chance.
void ContainerStep(FuzzedDataProvider& in, IDispatch* control)
{
    VARIANT value;
    VariantInit(&value);
    if (in.ConsumeBool()) {
        value.vt = VT_BOOL;
        value.boolVal = VARIANT_TRUE;
        HRESULT hr = PutProperty(control, ce::DISPID_SERIAL_OPENED, value);
        // The port may be open already or may have been made to fail, so a refusal to open is as
        // valid as success.
        cefuzz::Expect(hr == S_OK || hr == ce::SERIAL_E_OPEN, "Opened := true answered an unexpected result",
            cefuzz::HexResult(hr));
        return;
    }
    std::u16string text = cefuzz::ConsumeText(in, 64);
    value.vt = VT_BSTR;
    // The counted form keeps zero characters inside the text, which a terminated copy would cut
    // off.
    value.bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
    HRESULT hr = PutProperty(control, ce::DISPID_SERIAL_WRITEDATA, value);
    // The text is freed as soon as the put returns, so the control has to work from a copy of its
    // own.
    VariantClear(&value);
    cefuzz::Expect(hr == S_OK || hr == ce::SERIAL_E_NOTOPEN, "WriteData answered an unexpected result",
        cefuzz::HexResult(hr));
    cefuzz::PumpMessages();
}

// Reads as a container does when PortEvent fires.
void ReadOnEvent(IDispatch* control)
{
    // Runs inside the control's own event call, so both reads re-enter the control while it is
    // still firing.
    DISPPARAMS none {};
    for (DISPID id : { ce::DISPID_SERIAL_LASTEVENTCODE, ce::DISPID_SERIAL_READDATA }) {
        VARIANT result;
        VariantInit(&result);
        HRESULT hr = control->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
        cefuzz::Expect(hr == S_OK || hr == E_OUTOFMEMORY, "a read in the PortEvent handler failed",
            cefuzz::HexResult(hr));
        // Releases the text or array a read returned; otherwise each event would leak one.
        VariantClear(&result);
    }
}

void RunOnce(FuzzedDataProvider& in)
{
    // Devices are registered before the baseline is taken and removed after it is checked, so they
    // weigh equally in both counts. The sink and the unrelated object are declared outside the
    // control's block because they must outlive it for their reference counts to be read.
    RegisterDevices();
    cefuzz::Baseline baseline;
    cefuzz::UnrelatedObject unrelated;
    cefuzz::EventSink sink(ce::DIID_ISerialControlEvents);
    {
        // One input in eight leaves the control without in-place activation.
        cefuzz::EmbeddedControl control(ce::CLSID_SerialControl, in.ConsumeIntegralInRange<int>(0, 7) != 0);
        IDispatch* dispatch = control.Dispatch();
        {
            cefuzz::Connection connection(control.Unknown(), ce::DIID_ISerialControlEvents, &sink);
            // The handler holds a bare pointer without a reference, which is valid because the
            // connection ends before the control is destroyed.
            sink.onEvent = [dispatch](DISPID) { ReadOnEvent(dispatch); };
            cefuzz::DriverOptions options;
            options.classes = { &kSerialControl };
            options.environment = [dispatch](FuzzedDataProvider& data) {
                if (data.ConsumeIntegralInRange<int>(0, 2) == 0)
                    ContainerStep(data, dispatch);
                else
                    LineActivity(data);
            };
            options.unrelated = &unrelated;
            cefuzz::RunDispatchSequence(in, dispatch, options);
            // Delivers messages still queued while the sink is connected.
            cefuzz::PumpMessages();
        }
        control.Destroy();
    }
    // The remaining reference is the object's own; a count of 4 would be reported as "3 left".
    cefuzz::Expect(unrelated.References() == 1, "the control kept a reference to an object it was given",
        std::to_string(unrelated.References() - 1) + " left");
    cefuzz::Expect(sink.References() == 1, "the control kept a reference to its event sink");
    baseline.Check("after the serial control was released");
    RemoveDevices();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Has to come first, because registering the server writes to the registry that this call
    // redirects.
    cefuzz::InitProcess();
    cefuzz::Expect(cefuzz::RegisterServer(SERIALCTL_LIBRARY_PATH), "libserialctl cannot be registered");
    // One warm-up run fills the caches the platform keeps for the process
    // (module, class factory, type descriptions, window classes).
    const uint8_t warmUp[] = { 5, 0, 16, 1, 1, 0, 0, 1, 3, 0 };
    FuzzedDataProvider in(warmUp, sizeof warmUp);
    // Without this run, the first real input would create those cached objects between its two
    // counts and fail the baseline check.
    RunOnce(in);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    RunOnce(in);
    return 0;
}
