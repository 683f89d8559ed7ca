// The serial control as a container sees it through COM: what leaves the
// deliverable, null out pointers, error information, class information,
// the control's window and messages, PortEvent delivery, the decided
// behaviours of ReadData and the modem lines, and final release.
#include "ControlHarness.h"

#include "oleaut/ErrorInfo.h"
#include "oleaut/OleAuto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace serialctltest;
using namespace std::chrono_literals;

namespace {

constexpr const char16_t* kName = u"COM12:";

struct SerialctlControl : ::testing::Test {
    void SetUp() override
    {
        device = ce::SimulateSerialDevice(kName, {});
        ASSERT_TRUE(control.ok());
        ASSERT_EQ(control->put_PortNumber(12), S_OK);
    }
    void TearDown() override
    {
        control.Release();
        ce::RegisterSimulatedDevice(kName, nullptr);
        CeFailNextAllocations(0);
    }

    std::shared_ptr<ce::SimulatedDevice> device;
    // Outlives the control, which lets go of it at release.
    EventSink sink;
    Embedded control;
};

std::u16string TakeErrorDescription(std::u16string* source = nullptr, GUID* iid = nullptr)
{
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info)
        return u"<none>";
    BSTR text = nullptr;
    info->GetDescription(&text);
    std::u16string out(text ? text : u"", SysStringLen(text));
    SysFreeString(text);
    if (source) {
        BSTR s = nullptr;
        info->GetSource(&s);
        source->assign(s ? s : u"", SysStringLen(s));
        SysFreeString(s);
    }
    if (iid)
        info->GetGUID(iid);
    info->Release();
    return out;
}

// Only the five entry points leave the library.
TEST(SerialctlDeliverable, ExportsOnlyTheEntryPoints)
{
    std::u16string path16 = DeliverablePath();
    std::string path(path16.begin(), path16.end());
    FILE* nm = popen(("nm -D --defined-only " + path).c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, nm)) {
        char address[64], kind[8], name[400];
        if (sscanf(line, "%63s %7s %399s", address, kind, name) == 3)
            names.insert(name);
    }
    pclose(nm);
    EXPECT_EQ(names, (std::set<std::string> { "DllCanUnloadNow", "DllGetClassObject", "DllMain",
                         "DllRegisterServer", "DllUnregisterServer" }));
}

// Every getter answers E_POINTER for a null out pointer.
TEST_F(SerialctlControl, NullOutPointersGiveEPointer)
{
    auto* c = control.get();
    EXPECT_EQ(c->get_BreakActive(nullptr), E_POINTER);
    EXPECT_EQ(c->get_CarrierLineOn(nullptr), E_POINTER);
    EXPECT_EQ(c->get_LastEventCode(nullptr), E_POINTER);
    EXPECT_EQ(c->get_PortHandle(nullptr), E_POINTER);
    EXPECT_EQ(c->get_PortNumber(nullptr), E_POINTER);
    EXPECT_EQ(c->get_DsrLineOn(nullptr), E_POINTER);
    EXPECT_EQ(c->get_AssertDtr(nullptr), E_POINTER);
    EXPECT_EQ(c->get_FlowControl(nullptr), E_POINTER);
    EXPECT_EQ(c->get_ReceivedCount(nullptr), E_POINTER);
    EXPECT_EQ(c->get_ReadData(nullptr), E_POINTER);
    EXPECT_EQ(c->get_ReadLength(nullptr), E_POINTER);
    EXPECT_EQ(c->get_ReadFormat(nullptr), E_POINTER);
    EXPECT_EQ(c->get_DropNulls(nullptr), E_POINTER);
    EXPECT_EQ(c->get_PendingSendCount(nullptr), E_POINTER);
    EXPECT_EQ(c->get_ParityErrorChar(nullptr), E_POINTER);
    EXPECT_EQ(c->get_Opened(nullptr), E_POINTER);
    EXPECT_EQ(c->get_ReceiveNotifyLevel(nullptr), E_POINTER);
    EXPECT_EQ(c->get_CtsLineOn(nullptr), E_POINTER);
    EXPECT_EQ(c->get_AssertRts(nullptr), E_POINTER);
    EXPECT_EQ(c->get_LineFormat(nullptr), E_POINTER);
    EXPECT_EQ(c->get_SendNotifyLevel(nullptr), E_POINTER);
}

// ISupportErrorInfo names ISerialControl only; the reports carry text, interface and ProgID.
TEST_F(SerialctlControl, ErrorInformation)
{
    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(ce::IID_ISerialControl), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IOleObject), S_FALSE);
    support->Release();

    struct Case {
        std::function<HRESULT()> call;
        HRESULT result;
        std::u16string text;
    };
    const Case cases[] = {
        { [&] { return control->put_Opened(VARIANT_FALSE); }, ce::SERIAL_E_NOTOPEN, u"The port is not open." },
        { [&] {
             VARIANT v {};
             v.vt = VT_I4;
             return control->put_WriteData(&v);
         },
            ce::SERIAL_E_NOTOPEN, u"The port is not open." },
        { [&] {
             device->failNext(ce::SimulatedOp::Open);
             return control->put_Opened(VARIANT_TRUE);
         },
            ce::SERIAL_E_OPEN, u"The port could not be opened." },
        { [&] {
             control->put_Opened(VARIANT_TRUE);
             return control->put_Opened(VARIANT_TRUE);
         },
            ce::SERIAL_E_OPEN, u"The port is already open." },
    };
    for (const Case& c : cases) {
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(c.call(), c.result);
        std::u16string source;
        GUID iid {};
        EXPECT_EQ(TakeErrorDescription(&source, &iid), c.text);
        EXPECT_EQ(source, u"serialctl.SerialControl.1");
        EXPECT_TRUE(IsEqualGUID(iid, ce::IID_ISerialControl));
    }
    // Refused values report no error information.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(control->put_PortNumber(0), ce::SERIAL_E_BADVALUE);
    EXPECT_EQ(TakeErrorDescription(), u"<none>");
}

// The class information names the event interface as the default source.
TEST_F(SerialctlControl, ClassInformationNamesTheEvents)
{
    IProvideClassInfo2* info = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&info)), S_OK);
    GUID source {};
    EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_TRUE(IsEqualGUID(source, ce::DIID_ISerialControlEvents));
    info->Release();
}

// The window: clips siblings, paints no background, and its extent is fixed at 1400 x 1000 HIMETRIC.
TEST_F(SerialctlControl, WindowAndExtent)
{
    HWND window = control.window();
    ASSERT_NE(window, nullptr);
    EXPECT_NE(GetWindowLong(window, GWL_STYLE) & WS_CLIPSIBLINGS, 0);
    EXPECT_EQ(SendMessage(window, WM_ERASEBKGND, 0, 0), 1);

    IOleObject* object = control.site()->Object();
    SIZEL extent {};
    ASSERT_EQ(object->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
    EXPECT_EQ(extent.cx, 1400);
    EXPECT_EQ(extent.cy, 1000);
    SIZEL other { 3000, 3000 };
    EXPECT_EQ(object->SetExtent(DVASPECT_CONTENT, &other), E_FAIL);
}

// PortEvent reaches the sink as DISPID 1, a method call with no arguments, in the user's locale.
TEST_F(SerialctlControl, PortEventDelivery)
{
    LONG seen = 0;
    sink.onEvent = [&] { control->get_LastEventCode(&seen); };
    ASSERT_TRUE(control.Connect(sink));
    ASSERT_EQ(control->put_ReceiveNotifyLevel(1), S_OK);
    ASSERT_EQ(control->put_Opened(VARIANT_TRUE), S_OK);
    device->feed("A");
    ASSERT_TRUE(control.PumpUntil([&] { return sink.events >= 1; }));
    EXPECT_EQ(sink.lastId, ce::DISPID_SERIAL_PORTEVENT);
    EXPECT_EQ(sink.lastFlags, DISPATCH_METHOD);
    EXPECT_EQ(sink.lastLcid, 0x400u);
    EXPECT_EQ(sink.lastArgCount, 0u);
    EXPECT_EQ(seen, ce::PE_RECEIVE_LEVEL);
}

// The handler may read and write the control while the reader thread keeps delivering.
TEST_F(SerialctlControl, HandlerReadsWhileDataArrives)
{
    std::string got;
    sink.onEvent = [&] {
        VARIANT v {};
        if (control->get_ReadData(&v) == S_OK && v.vt == VT_BSTR) {
            for (UINT i = 0; i < SysStringLen(v.bstrVal); ++i)
                got.push_back(char(v.bstrVal[i]));
        }
        VariantClear(&v);
    };
    ASSERT_TRUE(control.Connect(sink));
    ASSERT_EQ(control->put_ReceiveNotifyLevel(1), S_OK);
    ASSERT_EQ(control->put_Opened(VARIANT_TRUE), S_OK);
    std::string sent;
    std::thread feeder([&] {
        for (int i = 0; i < 200; ++i)
            device->feed(std::string(1, char('a' + i % 26)));
    });
    for (int i = 0; i < 200; ++i)
        sent.push_back(char('a' + i % 26));
    ASSERT_TRUE(control.PumpUntil([&] { return got.size() >= sent.size(); }, 5000));
    feeder.join();
    EXPECT_EQ(got, sent);
}

// A control without a window loses its events but keeps the data.
TEST(SerialctlControlWindowless, EventsWithoutAWindowAreLost)
{
    auto device = ce::SimulateSerialDevice(u"COM13:", {});
    EventSink sink;
    Embedded control(false);
    ASSERT_TRUE(control.ok());
    ASSERT_TRUE(control.Connect(sink));
    control->put_PortNumber(13);
    control->put_ReceiveNotifyLevel(1);
    ASSERT_EQ(control->put_Opened(VARIANT_TRUE), S_OK);
    device->feed("xy");
    ASSERT_TRUE(control.PumpUntil([&] {
        LONG n = 0;
        control->get_ReceivedCount(&n);
        return n == 2;
    }));
    control.Pump(50);
    EXPECT_EQ(sink.events, 0);
    control.Release();
    EXPECT_FALSE(device->state().open);
    ce::RegisterSimulatedDevice(u"COM13:", nullptr);
}

// ReadData in byte format without memory for the array answers E_OUTOFMEMORY and removes nothing.
TEST_F(SerialctlControl, ReadDataWithoutMemoryKeepsTheBytes)
{
    ASSERT_EQ(control->put_Opened(VARIANT_TRUE), S_OK);
    device->feed("abc");
    ASSERT_TRUE(control.PumpUntil([&] {
        LONG n = 0;
        control->get_ReceivedCount(&n);
        return n == 3;
    }));
    for (LONG format : { 1, 0 }) {
        control->put_ReadFormat(format);
        VARIANT v {};
        CeFailNextAllocations(1);
        EXPECT_EQ(control->get_ReadData(&v), E_OUTOFMEMORY) << "format " << format;
        CeFailNextAllocations(0);
        EXPECT_EQ(v.vt, VT_EMPTY);
        LONG n = 0;
        control->get_ReceivedCount(&n);
        EXPECT_EQ(n, 3);
    }
    VARIANT v {};
    ASSERT_EQ(control->get_ReadData(&v), S_OK);
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(v.bstrVal, SysStringLen(v.bstrVal)), u"abc");
    VariantClear(&v);
}

// WriteData without memory, for its text buffer or for the send queue, queues nothing of that call.
TEST_F(SerialctlControl, WriteDataWithoutMemoryQueuesNothing)
{
    ASSERT_EQ(control->put_Opened(VARIANT_TRUE), S_OK);
    // A break holds the pump, so the queue keeps what was written.
    ASSERT_EQ(control->put_BreakActive(VARIANT_TRUE), S_OK);
    VARIANT text {};
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"12345678");
    ASSERT_EQ(control->put_WriteData(&text), S_OK);
    LONG pending = 0;
    control->get_PendingSendCount(&pending);
    ASSERT_EQ(pending, 8);

    CeFailNextAllocations(1);
    EXPECT_EQ(control->put_WriteData(&text), E_OUTOFMEMORY);
    CeFailNextAllocations(0);
    control->get_PendingSendCount(&pending);
    EXPECT_EQ(pending, 8);

    // Capacity 8 after the eight-byte text: the array must grow the queue.
    VARIANT bytes {};
    bytes.vt = VT_ARRAY | VT_UI1;
    bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 4);
    ASSERT_NE(bytes.parray, nullptr);
    CeFailNextAllocations(1);
    EXPECT_EQ(control->put_WriteData(&bytes), E_OUTOFMEMORY);
    CeFailNextAllocations(0);
    control->get_PendingSendCount(&pending);
    EXPECT_EQ(pending, 8);
    EXPECT_EQ(control->put_WriteData(&bytes), S_OK);
    control->get_PendingSendCount(&pending);
    EXPECT_EQ(pending, 12);
    VariantClear(&text);
    VariantClear(&bytes);
}

VARIANT ByteArray(const std::string& bytes)
{
    VARIANT v {};
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, ULONG(bytes.size()));
    BYTE* data = nullptr;
    if (v.parray && SUCCEEDED(SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data)))) {
        std::copy(bytes.begin(), bytes.end(), data);
        SafeArrayUnaccessData(v.parray);
    }
    return v;
}

// A large write, and more writes while it drains, all leave in order and
// completely; the send queue ends empty and the level event comes once.
TEST_F(SerialctlControl, LargeWritesDrainCompletelyAndInOrder)
{
    std::string payload(600 * 1024, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = char((i * 7 + i / 251) & 0xFF);
    LONG levelEvents = 0;
    sink.onEvent = [&] {
        LONG code = 0;
        control->get_LastEventCode(&code);
        if (code == ce::PE_SEND_LEVEL)
            ++levelEvents;
    };
    ASSERT_TRUE(control.Connect(sink));
    ASSERT_EQ(control->put_SendNotifyLevel(1000), S_OK);
    ASSERT_EQ(control->put_Opened(VARIANT_TRUE), S_OK);
    const size_t first = 400 * 1024;
    VARIANT v = ByteArray(payload.substr(0, first));
    ASSERT_EQ(control->put_WriteData(&v), S_OK);
    VariantClear(&v);
    // The rest in pieces while the pump is busy with the first write.
    for (size_t at = first; at < payload.size(); at += 50 * 1024) {
        VARIANT piece = ByteArray(payload.substr(at, 50 * 1024));
        ASSERT_EQ(control->put_WriteData(&piece), S_OK);
        VariantClear(&piece);
    }
    ASSERT_TRUE(control.PumpUntil(
        [&] {
            LONG pending = -1;
            control->get_PendingSendCount(&pending);
            return pending == 0 && device->written().size() >= payload.size();
        },
        120000));
    control.Pump(20);
    EXPECT_TRUE(device->written() == payload) << "sent " << device->written().size() << " of " << payload.size();
    EXPECT_EQ(levelEvents, 1);
}

// With parity checking on, a parity error and a break on the line still
// reach the container as their codes, and the data around them stays whole.
TEST_F(SerialctlControl, ParityErrorAndBreakWithParityChecking)
{
    std::vector<LONG> codes;
    std::string got;
    sink.onEvent = [&] {
        LONG code = 0;
        control->get_LastEventCode(&code);
        codes.push_back(code);
        VARIANT v {};
        if (control->get_ReadData(&v) == S_OK && v.vt == VT_BSTR) {
            for (UINT i = 0; i < SysStringLen(v.bstrVal); ++i)
                got.push_back(char(v.bstrVal[i]));
        }
        VariantClear(&v);
    };
    ASSERT_TRUE(control.Connect(sink));
    BSTR format = SysAllocString(u"9600,e,8,1");
    ASSERT_EQ(control->put_LineFormat(format), S_OK);
    SysFreeString(format);
    ASSERT_EQ(control->put_ReceiveNotifyLevel(1), S_OK);
    ASSERT_EQ(control->put_Opened(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(device->lastDcb().has_value());
    EXPECT_EQ(device->lastDcb()->fParity, 1u);
    EXPECT_EQ(device->lastDcb()->Parity, EVENPARITY);

    device->feed("ab");
    ASSERT_TRUE(control.PumpUntil([&] { return got.size() == 2; }));
    device->lineError(CE_RXPARITY);
    ASSERT_TRUE(control.PumpUntil([&] { return codes.size() == 2; }));
    device->sendBreak();
    ASSERT_TRUE(control.PumpUntil([&] { return codes.size() == 3; }));
    device->feed("cd");
    ASSERT_TRUE(control.PumpUntil([&] { return got.size() == 4; }));
    control.Pump(20);
    EXPECT_EQ(codes, (std::vector<LONG> { ce::PE_RECEIVE_LEVEL, ce::PE_PARITY_ERROR, ce::PE_BREAK, ce::PE_RECEIVE_LEVEL }));
    EXPECT_EQ(got, "abcd");
}

// Modem lines read false with S_OK while closed and when the device cannot report them.
TEST_F(SerialctlControl, ModemLinesWhenUnreadable)
{
    VARIANT_BOOL on = VARIANT_TRUE;
    EXPECT_EQ(control->get_CtsLineOn(&on), S_OK);
    EXPECT_EQ(on, VARIANT_FALSE);
    ASSERT_EQ(control->put_Opened(VARIANT_TRUE), S_OK);
    device->setLines({ .cts = true, .dsr = true, .rlsd = true });
    control.Pump(30);
    EXPECT_EQ(control->get_CtsLineOn(&on), S_OK);
    EXPECT_EQ(on, VARIANT_TRUE);
    device->unplug();
    for (auto get : { &ce::ISerialControl::get_CtsLineOn, &ce::ISerialControl::get_DsrLineOn,
             &ce::ISerialControl::get_CarrierLineOn }) {
        on = VARIANT_TRUE;
        EXPECT_EQ((control.get()->*get)(&on), S_OK);
        EXPECT_EQ(on, VARIANT_FALSE);
    }
}

// Neither closing nor final release waits for the reader thread's write to a busy device: closing ends that write.
TEST(SerialctlControlBusyLine, CloseDuringABusyWriteReturnsAtOnce)
{
    for (bool release : { false, true }) {
        auto device = ce::SimulateSerialDevice(u"COM15:", { .timing = true });
        // A control without a window reaches final release still open.
        Embedded control(!release);
        ASSERT_TRUE(control.ok());
        ASSERT_EQ(control->put_PortNumber(15), S_OK);
        BSTR format = SysAllocString(u"300,n,8,1");
        ASSERT_EQ(control->put_LineFormat(format), S_OK);
        SysFreeString(format);
        ASSERT_EQ(control->put_Opened(VARIANT_TRUE), S_OK);
        VARIANT text {};
        text.vt = VT_BSTR;
        text.bstrVal = SysAllocString(u"abcdefgh");
        // This thread sends the first byte; each later one is sent by the
        // reader thread as the line empties, one every 33 ms at 300 baud.
        ASSERT_EQ(control->put_WriteData(&text), S_OK);
        VariantClear(&text);
        ASSERT_TRUE(device->setBusy(ce::SimulatedOp::Write, 100));
        std::this_thread::sleep_for(200ms);
        ASSERT_LT(device->written().size(), 8u);

        // Ten seconds of busy retries are left; closing must not sit them out.
        auto started = std::chrono::steady_clock::now();
        if (release)
            control.Release();
        else
            EXPECT_EQ(control->put_Opened(VARIANT_FALSE), S_OK);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << (release ? "final release" : "Opened := false");
        EXPECT_FALSE(device->state().open);
        control.Release();
        ce::RegisterSimulatedDevice(u"COM15:", nullptr);
    }
}

HRESULT WriteText(ce::ISerialControl* control, const char16_t* text)
{
    VARIANT v {};
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    HRESULT hr = control->put_WriteData(&v);
    VariantClear(&v);
    return hr;
}

// An unplugged device closes the port as Opened := false would and fires one PortEvent with PE_DEVICE_LOST; the
// bytes not yet sent stay counted, and every call answers as for a closed port until the next open.
TEST_F(SerialctlControl, UnplugClosesThePortAndSaysSoOnce)
{
    std::vector<LONG> codes;
    std::vector<bool> openedInHandler;
    sink.onEvent = [&] {
        LONG code = 0;
        control->get_LastEventCode(&code);
        codes.push_back(code);
        VARIANT_BOOL open = VARIANT_TRUE;
        control->get_Opened(&open);
        openedInHandler.push_back(open != VARIANT_FALSE);
    };
    ASSERT_TRUE(control.Connect(sink));
    ASSERT_EQ(control->put_Opened(VARIANT_TRUE), S_OK);
    // The break holds the pump, so the bytes stay queued.
    ASSERT_EQ(control->put_BreakActive(VARIANT_TRUE), S_OK);
    ASSERT_EQ(WriteText(control.get(), u"unsent"), S_OK);
    device->unplug();
    ASSERT_TRUE(control.PumpUntil([&] { return !codes.empty(); }, 5000));
    control.Pump(100);
    ASSERT_EQ(codes, std::vector<LONG> { ce::PE_DEVICE_LOST });
    EXPECT_EQ(openedInHandler, std::vector<bool> { false });

    VARIANT_BOOL open = VARIANT_TRUE;
    EXPECT_EQ(control->get_Opened(&open), S_OK);
    EXPECT_EQ(open, VARIANT_FALSE);
    LONG handle = 0;
    EXPECT_EQ(control->get_PortHandle(&handle), S_OK);
    EXPECT_EQ(handle, -1);
    LONG pending = 0;
    EXPECT_EQ(control->get_PendingSendCount(&pending), S_OK);
    EXPECT_EQ(pending, 6);
    EXPECT_EQ(WriteText(control.get(), u"more"), ce::SERIAL_E_NOTOPEN);
    EXPECT_EQ(control->put_Opened(VARIANT_FALSE), ce::SERIAL_E_NOTOPEN);
    EXPECT_EQ(control->put_AssertDtr(VARIANT_TRUE), S_OK) << "a closed port only stores the setting";
    EXPECT_FALSE(device->state().open);
    EXPECT_EQ(device->written(), "");

    // A device under the same name again: the port opens as usual, the old queue is dropped at the open.
    device = ce::SimulateSerialDevice(kName, {});
    ASSERT_EQ(control->put_BreakActive(VARIANT_FALSE), S_OK);
    ASSERT_EQ(control->put_Opened(VARIANT_TRUE), S_OK);
    EXPECT_EQ(control->get_PendingSendCount(&pending), S_OK);
    EXPECT_EQ(pending, 0);
    ASSERT_EQ(WriteText(control.get(), u"ok"), S_OK);
    EXPECT_TRUE(control.PumpUntil([&] { return device->written() == "ok"; }));
    control.Pump(50);
    EXPECT_EQ(codes.size(), 1u);
}

// A byte whose write fails because the device went away is not dropped from the send queue.
TEST_F(SerialctlControl, TheByteInFlightAtAnUnplugStaysQueued)
{
    ASSERT_EQ(control->put_Opened(VARIANT_TRUE), S_OK);
    // The first write is retried while the device says it is busy; the unplug ends the retries with a failure.
    ASSERT_TRUE(device->setBusy(ce::SimulatedOp::Write, 1000));
    std::thread unplug([&] {
        std::this_thread::sleep_for(150ms);
        device->unplug();
    });
    EXPECT_EQ(WriteText(control.get(), u"abc"), S_OK);
    unplug.join();
    LONG pending = 0;
    EXPECT_EQ(control->get_PendingSendCount(&pending), S_OK);
    EXPECT_EQ(pending, 3);
    EXPECT_TRUE(control.PumpUntil([&] {
        VARIANT_BOOL open = VARIANT_TRUE;
        control->get_Opened(&open);
        return open == VARIANT_FALSE;
    }));
    EXPECT_EQ(control->get_PendingSendCount(&pending), S_OK);
    EXPECT_EQ(pending, 3);
}

// LineFormat keeps the text exactly as written, characters after a NUL included.
TEST_F(SerialctlControl, LineFormatKeepsEmbeddedNuls)
{
    const char16_t written[] = u"9600,n,8,1\0x";
    BSTR in = SysAllocStringLen(written, 12);
    ASSERT_EQ(control->put_LineFormat(in), S_OK);
    BSTR out = nullptr;
    ASSERT_EQ(control->get_LineFormat(&out), S_OK);
    EXPECT_EQ(std::u16string(out, SysStringLen(out)), std::u16string(in, 12));
    SysFreeString(in);
    SysFreeString(out);
}

// Destroying the window closes the port; final release of an open control closes the device and unlocks the module.
TEST_F(SerialctlControl, WindowDestructionAndFinalReleaseClose)
{
    ASSERT_EQ(control->put_Opened(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(device->state().open);
    control.site()->Deactivate();
    EXPECT_FALSE(device->state().open);
    VARIANT_BOOL open = VARIANT_TRUE;
    control->get_Opened(&open);
    EXPECT_EQ(open, VARIANT_FALSE);

    Embedded second(false);
    ASSERT_TRUE(second.ok());
    second->put_PortNumber(12);
    ASSERT_EQ(second->put_Opened(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(device->state().open);
    second.Release();
    EXPECT_FALSE(device->state().open);
}

} // namespace
