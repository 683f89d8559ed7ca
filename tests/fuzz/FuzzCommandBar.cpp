// Fuzzes the command bar control's automation surface on a live control
// embedded on a form, and the automation objects it hands out.
#include "DispatchDriver.h"
#include "control/CommandBarInterfaces.h"

namespace {

using cefuzz::Kind;

// ReportError(380): a property without a value to give.
constexpr HRESULT kNoValue = static_cast<HRESULT>(0x800A017Cu);

const cefuzz::ClassRules kCommandBarControl {
    u"ICommandBarControl",
    {
        { u"ImageList", Kind::Get, { kNoValue } },
        // Until the item collection exists, Items answers E_NOTIMPL; remove
        // this line when it lands, and add the collection's own table.
        { u"Items", Kind::Get, { E_NOTIMPL } },
    },
    { kNoValue },
};

void RunOnce(FuzzedDataProvider& in)
{
    cefuzz::Baseline baseline;
    cefuzz::UnrelatedObject unrelated;
    cefuzz::EventSink sink(ce::DIID_ICommandBarControlEvents);
    {
        cefuzz::EmbeddedControl control(ce::CLSID_CommandBarControl, in.ConsumeIntegralInRange<int>(0, 7) != 0);
        {
            cefuzz::Connection connection(control.Unknown(), ce::DIID_ICommandBarControlEvents, &sink);
            cefuzz::DriverOptions options;
            options.classes = { &kCommandBarControl };
            options.environment = [](FuzzedDataProvider&) { cefuzz::PumpMessages(); };
            options.unrelated = &unrelated;
            cefuzz::RunDispatchSequence(in, control.Dispatch(), options);
            cefuzz::PumpMessages();
        }
        control.Destroy();
    }
    cefuzz::Expect(unrelated.References() == 1, "the control kept a reference to an object it was given",
        std::to_string(unrelated.References() - 1) + " left");
    cefuzz::Expect(sink.References() == 1, "the control kept a reference to its event sink");
    baseline.Check("after the command bar control was released");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    cefuzz::InitProcess();
    cefuzz::Expect(cefuzz::RegisterServer(UICTL_LIBRARY_PATH), "libuictl cannot be registered");
    const uint8_t warmUp[] = { 5, 0, 6, 1, 1, 0, 0, 1, 3, 0 };
    FuzzedDataProvider in(warmUp, sizeof warmUp);
    RunOnce(in);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    RunOnce(in);
    return 0;
}
