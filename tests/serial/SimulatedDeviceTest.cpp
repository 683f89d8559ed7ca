// The simulated device reproduces every line event and fault of a serial
// driver, deterministically, through the comm calls.
#include "SerialTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

using namespace serialtest;
using namespace std::chrono_literals;

namespace {

// Each test starts with a simulated COM21: open in handle and every event enabled in its mask. The
// code under test is reached through handle, while device is the other side, which plays the line
// and shows what arrived.
struct SerialSimulatedDevice : ::testing::Test {
    void SetUp() override { openWith({}); }

    void openWith(ce::SimulatedDevice::Options options)
    {
        // The handle left from SetUp is closed before the name is registered again, so a test can
        // call this to swap in a device with other options.
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        device = ce::SimulateSerialDevice(u"COM21:", options);
        handle = Open(u"COM21:");
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetCommMask(handle, EV_ALL_EVENTS));
    }

    void TearDown() override
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        ce::RegisterSimulatedDevice(u"COM21:", nullptr);
    }

    // Blocks without a limit, so it suits only events the test has already caused or that the
    // line's timing will bring; otherwise the test hangs.
    DWORD wait()
    {
        DWORD events = 0;
        EXPECT_TRUE(WaitCommEvent(handle, &events, nullptr)) << GetLastError();
        return events;
    }

    // The events a wait returns, or 0 when none comes within the time.
    DWORD waitFor(std::chrono::milliseconds limit)
    {
        auto result = std::async(std::launch::async, [h = handle] {
            DWORD events = 0;
            WaitCommEvent(h, &events, nullptr);
            return events;
        });
        if (result.wait_for(limit) == std::future_status::ready)
            return result.get();
        // Setting the mask ends the blocked wait with zero events; without it get() would not
        // return. It also leaves the mask at EV_ALL_EVENTS, even where the test had chosen a
        // narrower one.
        SetCommMask(handle, EV_ALL_EVENTS);
        EXPECT_EQ(result.get(), 0u);
        return 0;
    }

    // Sizes the buffer from cbInQue and asks for exactly that many bytes, so the read has nothing
    // more to wait for. ClearCommError also takes the pending line errors, so a test that checks
    // them must do so before calling this.
    std::string readAll()
    {
        DWORD errors = 0;
        COMSTAT stat {};
        EXPECT_TRUE(ClearCommError(handle, &errors, &stat));
        std::string out(stat.cbInQue, '\0');
        DWORD got = 0;
        EXPECT_TRUE(ReadFile(handle, out.data(), stat.cbInQue, &got, nullptr));
        out.resize(got);
        return out;
    }

    DCB state()
    {
        DCB dcb {};
        EXPECT_TRUE(GetCommState(handle, &dcb));
        return dcb;
    }

    std::shared_ptr<ce::SimulatedDevice> device;
    HANDLE handle { INVALID_HANDLE_VALUE };
};

// One feed is one driver read: one EV_RXCHAR, cbInQue of the whole feed.
TEST_F(SerialSimulatedDevice, FeedArrivesAsOneRead)
{
    device->feed("hello");
    EXPECT_EQ(wait(), EV_RXCHAR);
    EXPECT_EQ(readAll(), "hello");
    EXPECT_EQ(waitFor(30ms), 0u) << "the feed raised a second event";
    device->feed(std::string("\0\xff", 2));
    EXPECT_EQ(wait(), EV_RXCHAR | EV_RXFLAG) << "NUL is the default event character";
    EXPECT_EQ(readAll(), std::string("\0\xff", 2));
}

// EvtChar raises EV_RXFLAG together with EV_RXCHAR; fNull drops NUL bytes.
TEST_F(SerialSimulatedDevice, EventCharAndNullDiscarding)
{
    // The block starts from the current state so that only the two fields under test change. Of
    // the four bytes a, NUL, # and b, the NUL is dropped, while # raises EV_RXFLAG and still stays
    // in the data, leaving three.
    DCB dcb = state();
    dcb.EvtChar = '#';
    dcb.fNull = 1;
    ASSERT_TRUE(SetCommState(handle, &dcb));
    device->feed(std::string("a\0#b", 4));
    EXPECT_EQ(wait(), EV_RXCHAR | EV_RXFLAG);
    EXPECT_EQ(readAll(), "a#b");
}

// Each input line change raises its own event and shows in the modem status.
TEST_F(SerialSimulatedDevice, LineChangesRaiseTheirEvents)
{
    struct Case {
        ce::SimulatedDevice::Lines lines;
        DWORD event;
        DWORD status;
    };
    // A line left out of the initializer keeps its level, so the rows build on each other and
    // their order matters. The status grows from CTS alone to all four lines; the last row then
    // drops CTS and RING in one call, and a single wait returns both events.
    const Case cases[] = {
        { { .cts = true }, EV_CTS, MS_CTS_ON },
        { { .dsr = true }, EV_DSR, MS_CTS_ON | MS_DSR_ON },
        { { .ring = true }, EV_RING, MS_CTS_ON | MS_DSR_ON | MS_RING_ON },
        { { .rlsd = true }, EV_RLSD, MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON },
        { { .cts = false, .ring = false }, EV_CTS | EV_RING, MS_DSR_ON | MS_RLSD_ON },
    };
    for (const auto& c : cases) {
        device->setLines(c.lines);
        EXPECT_EQ(wait(), c.event);
        DWORD status = 0;
        ASSERT_TRUE(GetCommModemStatus(handle, &status));
        EXPECT_EQ(status, c.status);
    }
    device->setLines({ .dsr = true });
    EXPECT_EQ(waitFor(30ms), 0u) << "a line set to its own level changed nothing";
}

// Several line errors come as one EV_ERR whose flags ClearCommError reports
// once; a break raises EV_BREAK with CE_BREAK.
TEST_F(SerialSimulatedDevice, LineErrorsAndBreak)
{
    device->lineError(CE_FRAME | CE_OVERRUN | CE_RXOVER | CE_RXPARITY | CE_TXFULL);
    EXPECT_EQ(wait(), EV_ERR);
    DWORD errors = 0;
    COMSTAT stat {};
    ASSERT_TRUE(ClearCommError(handle, &errors, &stat));
    EXPECT_EQ(errors, CE_FRAME | CE_OVERRUN | CE_RXOVER | CE_RXPARITY | CE_TXFULL);
    ASSERT_TRUE(ClearCommError(handle, &errors, &stat));
    EXPECT_EQ(errors, 0u);

    device->sendBreak();
    EXPECT_EQ(wait(), EV_BREAK);
    ASSERT_TRUE(ClearCommError(handle, &errors, &stat));
    EXPECT_EQ(errors, CE_BREAK);
}

// Events outside the mask are not reported; SetCommMask drops pending ones.
TEST_F(SerialSimulatedDevice, MaskFiltersEvents)
{
    ASSERT_TRUE(SetCommMask(handle, EV_RXCHAR));
    DWORD mask = 0;
    ASSERT_TRUE(GetCommMask(handle, &mask));
    EXPECT_EQ(mask, EV_RXCHAR);
    // Three different causes occur but the mask holds only EV_RXCHAR, so the wait must return
    // exactly that bit, with no trace of the framing error or the CTS change.
    device->lineError(CE_FRAME);
    device->setLines({ .cts = true });
    device->feed("x");
    EXPECT_EQ(wait(), EV_RXCHAR);

    device->feed("y");
    // The new mask still includes EV_RXCHAR, so silence here means that the pending event itself
    // was discarded and not merely filtered out.
    ASSERT_TRUE(SetCommMask(handle, EV_RXCHAR | EV_ERR));
    EXPECT_EQ(waitFor(30ms), 0u) << "an event from before the mask change survived it";
}

// Busy counts make the next n attempts fail with ERROR_DEVICE_NOT_AVAILABLE.
TEST_F(SerialSimulatedDevice, BusyCountsPerOperation)
{
    CloseHandle(handle);
    // The handle is marked invalid at once, so that TearDown does not close it a second time if an
    // assertion ends the test early.
    handle = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(device->setBusy(ce::SimulatedOp::Open, 2));
    EXPECT_FALSE(device->setBusy(ce::SimulatedOp::Config, 1));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Open(u"COM21:"), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_NOT_AVAILABLE));
    }
    handle = Open(u"COM21:");
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // SetUp's open and the one just made count as two; the two busy attempts do not count.
    EXPECT_EQ(device->opens(), 2u);

    device->feed("ab");
    // Read and write are armed together but count separately: the failed read uses up only its own
    // count, so the write further down still fails once. The refused read leaves both bytes in the
    // queue, and the refused write records nothing.
    device->setBusy(ce::SimulatedOp::Read, 1);
    device->setBusy(ce::SimulatedOp::Write, 1);
    char buf[4] = {};
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(handle, buf, 2, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_NOT_AVAILABLE));
    EXPECT_TRUE(ReadFile(handle, buf, 2, &n, nullptr));
    EXPECT_EQ(n, 2u);
    EXPECT_FALSE(WriteFile(handle, "w", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_NOT_AVAILABLE));
    EXPECT_EQ(device->written(), "");
    EXPECT_TRUE(WriteFile(handle, "w", 1, &n, nullptr));
    EXPECT_EQ(device->written(), "w");
}

// A one-shot failure fails the next attempt of its operation only.
TEST_F(SerialSimulatedDevice, OneShotFailuresPerOperation)
{
    DCB dcb = state();
    COMMTIMEOUTS timeouts {};
    DWORD events = 0;
    char buf[1];
    DWORD n = 0;
    struct Case {
        ce::SimulatedOp op;
        DWORD error;
        std::function<BOOL()> call;
    };
    // The Timeouts row comes before Read for a reason: its second run sets all-zero time-outs,
    // under which the read succeeds at once on an empty queue.
    const Case cases[] = {
        { ce::SimulatedOp::Config, ERROR_GEN_FAILURE, [&] { return SetCommState(handle, &dcb); } },
        { ce::SimulatedOp::Mask, ERROR_INVALID_PARAMETER, [&] { return SetCommMask(handle, EV_ALL_EVENTS); } },
        { ce::SimulatedOp::Timeouts, ERROR_GEN_FAILURE, [&] { return SetCommTimeouts(handle, &timeouts); } },
        { ce::SimulatedOp::Read, ERROR_GEN_FAILURE, [&] { return ReadFile(handle, buf, 1, &n, nullptr); } },
        { ce::SimulatedOp::Wait, ERROR_GEN_FAILURE,
          [&] {
              // The feed gives the second run's wait an event to return; without one it would
              // block and hang the test.
              device->feed("r");
              return WaitCommEvent(handle, &events, nullptr);
          } },
    };
    for (const auto& c : cases) {
        device->failNext(c.op, c.error);
        // The last error is cleared so that a code left by an earlier row cannot pass for this
        // one, as several rows expect ERROR_GEN_FAILURE.
        SetLastError(0);
        EXPECT_FALSE(c.call()) << int(c.op);
        EXPECT_EQ(GetLastError(), c.error) << int(c.op);
        EXPECT_TRUE(c.call()) << int(c.op);
    }

    CloseHandle(handle);
    device->failNext(ce::SimulatedOp::Open, ERROR_ACCESS_DENIED);
    handle = Open(u"COM21:");
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    handle = Open(u"COM21:");
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
}

// After unplug every call fails; a blocked wait returns, and later waits
// block instead of failing in a tight loop; reopening finds no device.
TEST_F(SerialSimulatedDevice, UnplugFailsEveryCallWithoutSpinning)
{
    auto blocked = std::async(std::launch::async, [h = handle] {
        DWORD events = 0;
        BOOL ok = WaitCommEvent(h, &events, nullptr);
        // The error code belongs to the thread that made the call, so it is taken here and carried
        // back with the result.
        return std::make_pair(ok, GetLastError());
    });
    std::this_thread::sleep_for(20ms);
    device->unplug();
    ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
    auto [ok, error] = blocked.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, DWORD(ERROR_GEN_FAILURE));

    DCB dcb {};
    char buf[1];
    DWORD n = 0;
    COMSTAT stat {};
    DWORD status = 0;
    EXPECT_FALSE(GetCommState(handle, &dcb));
    EXPECT_FALSE(ReadFile(handle, buf, 1, &n, nullptr));
    EXPECT_FALSE(WriteFile(handle, "x", 1, &n, nullptr));
    EXPECT_FALSE(ClearCommError(handle, &status, &stat));
    EXPECT_FALSE(GetCommModemStatus(handle, &status));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));

    // CPU time is measured on the waiting thread itself, because a polling loop and a true block
    // look the same by wall clock. Spinning through the 100 ms below would cost about 0.1 s of
    // CPU, twice the limit of 0.05.
    auto later = std::async(std::launch::async, [h = handle] {
        double cpu = ThreadCpuSeconds();
        DWORD events = 0;
        BOOL ok = WaitCommEvent(h, &events, nullptr);
        return std::make_pair(ok, ThreadCpuSeconds() - cpu);
    });
    EXPECT_EQ(later.wait_for(100ms), std::future_status::timeout) << "the wait on a gone device did not block";
    // Closing the handle releases the wait on the gone device. It must come before later is
    // destroyed, since a future from std::async blocks in its destructor until the thread ends.
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    ASSERT_EQ(later.wait_for(2s), std::future_status::ready);
    auto [laterOk, cpu] = later.get();
    EXPECT_FALSE(laterOk);
    EXPECT_LT(cpu, 0.05);

    EXPECT_EQ(Open(u"COM21:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

// Written bytes, the last DCB and the line state are visible to the test.
TEST_F(SerialSimulatedDevice, RecordsWritesConfigurationAndLineState)
{
    EXPECT_FALSE(device->lastDcb().has_value());
    DCB dcb = state();
    dcb.BaudRate = 19200;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    ASSERT_TRUE(SetCommState(handle, &dcb));
    DCB refused = dcb;
    refused.ByteSize = 9;
    EXPECT_FALSE(SetCommState(handle, &refused));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    ASSERT_TRUE(device->lastDcb().has_value());
    EXPECT_EQ(device->lastDcb()->ByteSize, 9) << "the refused block is the last one given";
    EXPECT_EQ(state().ByteSize, 8) << "a refused block leaves the configuration";
    EXPECT_EQ(state().BaudRate, 19200u);

    DWORD n = 0;
    ASSERT_TRUE(WriteFile(handle, "abc", 3, &n, nullptr));
    ASSERT_TRUE(WriteFile(handle, "de", 2, &n, nullptr));
    EXPECT_EQ(device->takeWritten(), "abcde");
    EXPECT_EQ(device->written(), "");

    ASSERT_TRUE(SetCommBreak(handle));
    ASSERT_TRUE(PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR));
    // The feed comes after the purge, so its two bytes are what inQueue counts; the PURGE_RXCLEAR
    // further down brings it back to 0.
    device->feed("zz");
    auto s = device->state();
    EXPECT_TRUE(s.open);
    EXPECT_FALSE(s.dtr);
    EXPECT_TRUE(s.rts);
    EXPECT_TRUE(s.breaking);
    EXPECT_EQ(s.mask, EV_ALL_EVENTS);
    EXPECT_EQ(s.purges, 1u);
    EXPECT_EQ(s.purgeFlags, PURGE_RXCLEAR | PURGE_TXCLEAR);
    EXPECT_EQ(s.inQueue, 2u);
    ASSERT_TRUE(ClearCommBreak(handle));
    ASSERT_TRUE(EscapeCommFunction(handle, SETDTR));
    ASSERT_TRUE(EscapeCommFunction(handle, CLRRTS));
    ASSERT_TRUE(PurgeComm(handle, PURGE_RXCLEAR));
    s = device->state();
    EXPECT_FALSE(s.breaking);
    EXPECT_TRUE(s.dtr);
    EXPECT_FALSE(s.rts);
    EXPECT_EQ(s.inQueue, 0u);

    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    s = device->state();
    EXPECT_FALSE(s.open);
    EXPECT_FALSE(s.dtr);
}

// Without timing, EV_TXEMPTY follows every write at once.
TEST_F(SerialSimulatedDevice, TransmitterEmptyFollowsEachWrite)
{
    DWORD n = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(WriteFile(handle, "a", 1, &n, nullptr));
        // Each wait consumes the event, so the second and third waits return only if their own
        // write raised it again.
        EXPECT_EQ(wait(), EV_TXEMPTY);
    }
}

// A loopback plug returns written bytes and drives CTS from RTS, DSR from DTR.
TEST_F(SerialSimulatedDevice, LoopbackReturnsBytesAndLines)
{
    openWith({ .loopback = true });
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(handle, "ping", 4, &n, nullptr));
    EXPECT_EQ(wait(), EV_RXCHAR | EV_TXEMPTY);
    EXPECT_EQ(readAll(), "ping");

    // RTS and DTR are on since the open, so clearing them is a real change on CTS and DSR.
    ASSERT_TRUE(EscapeCommFunction(handle, CLRRTS));
    EXPECT_EQ(wait(), EV_CTS);
    ASSERT_TRUE(EscapeCommFunction(handle, CLRDTR));
    EXPECT_EQ(wait(), EV_DSR);
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(handle, &status));
    EXPECT_EQ(status, 0u);
    ASSERT_TRUE(EscapeCommFunction(handle, SETRTS));
    ASSERT_TRUE(EscapeCommFunction(handle, SETDTR));
    EXPECT_EQ(wait(), EV_CTS | EV_DSR);
    ASSERT_TRUE(GetCommModemStatus(handle, &status));
    EXPECT_EQ(status, MS_CTS_ON | MS_DSR_ON);
}

// With timing the line behaves as a UART: EV_TXEMPTY when the last byte
// moved into the shifter, each byte taking its frame time to leave.
TEST_F(SerialSimulatedDevice, TimingModelsHoldingQueueAndShifter)
{
    openWith({ .loopback = true, .timing = true });
    DCB dcb = state();
    dcb.BaudRate = 1200; // 10 bits a byte: 8.33 ms
    ASSERT_TRUE(SetCommState(handle, &dcb));
    // Ten bits at 1200 baud take 8333.3 microseconds; rounding down keeps the lower bounds below
    // from failing a line that is exactly on time.
    const auto frame = std::chrono::microseconds(8333);

    auto start = std::chrono::steady_clock::now();
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(handle, "12345", 5, &n, nullptr));
    EXPECT_EQ(device->state().outQueue, 4u) << "one byte went straight into the shifter";
    std::string back;
    std::optional<std::chrono::steady_clock::duration> emptied;
    // Looped-back bytes and EV_TXEMPTY may come in one wait or in several, so the loop runs until
    // both are complete and keeps only the first time the queue ran empty.
    while (back.size() < 5 || !emptied) {
        DWORD events = wait();
        if ((events & EV_TXEMPTY) && !emptied)
            emptied = std::chrono::steady_clock::now() - start;
        if (events & EV_RXCHAR)
            back += readAll();
    }
    // The first byte enters the shifter at once and the fifth after four frames, 4 * 8333 = 33332
    // microseconds, the earliest moment for EV_TXEMPTY. The fifth byte then needs one more frame
    // to come back, hence the bound of 41665 for the whole.
    EXPECT_GE(*emptied, 4 * frame) << "the queue drained faster than the line rate";
    EXPECT_EQ(back, "12345");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5 * frame);
    EXPECT_EQ(device->state().outQueue, 0u);
}

// A write made while the shifter is busy waits in the queue and follows the
// byte before it without a gap.
TEST_F(SerialSimulatedDevice, TimingPromptWriteQueuesBehindShifter)
{
    openWith({ .loopback = true, .timing = true });
    DCB dcb = state();
    dcb.BaudRate = 1200;
    ASSERT_TRUE(SetCommState(handle, &dcb));
    DWORD n = 0;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WriteFile(handle, "a", 1, &n, nullptr));
    EXPECT_EQ(wait(), EV_TXEMPTY) << "the byte moved into the shifter at once";
    ASSERT_TRUE(WriteFile(handle, "b", 1, &n, nullptr));
    // The first byte occupies the shifter for 8.33 ms, so the second has to wait as the one queued
    // byte. The check relies on both writes and this call falling within that frame.
    EXPECT_EQ(device->state().outQueue, 1u);
    std::string back;
    while (back.size() < 2)
        if (wait() & EV_RXCHAR)
            back += readAll();
    EXPECT_EQ(back, "ab");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(2 * 8333));
}

// ReadFile returns at once with what is there under all-zero time-outs and
// waits for the total time-out otherwise.
TEST_F(SerialSimulatedDevice, ReadTimeouts)
{
    COMMTIMEOUTS timeouts {};
    ASSERT_TRUE(SetCommTimeouts(handle, &timeouts));
    char buf[8];
    // Starting at 99 shows that the 0 after the first read was written by ReadFile.
    DWORD n = 99;
    ASSERT_TRUE(ReadFile(handle, buf, 8, &n, nullptr));
    EXPECT_EQ(n, 0u);
    device->feed("abc");
    ASSERT_TRUE(ReadFile(handle, buf, 8, &n, nullptr));
    EXPECT_EQ(n, 3u);

    timeouts.ReadTotalTimeoutConstant = 40;
    ASSERT_TRUE(SetCommTimeouts(handle, &timeouts));
    COMMTIMEOUTS back {};
    ASSERT_TRUE(GetCommTimeouts(handle, &back));
    EXPECT_EQ(back.ReadTotalTimeoutConstant, 40u);
    // With a constant of 40 and a multiplier of 0 the total time-out is 40 ms whatever the size
    // asked for. The read wants eight bytes, finds one and has to wait out the time for the rest
    // before it succeeds with n at 1.
    device->feed("x");
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ReadFile(handle, buf, 8, &n, nullptr));
    EXPECT_EQ(n, 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 39ms);
}

// Bad arguments and stale handles give errors, never a crash.
TEST_F(SerialSimulatedDevice, BadArgumentsAndHandles)
{
    DWORD events = 0;
    OVERLAPPED overlapped {};
    EXPECT_FALSE(WaitCommEvent(handle, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(WaitCommEvent(handle, &events, &overlapped));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(GetCommState(handle, nullptr));
    EXPECT_FALSE(SetCommState(handle, nullptr));
    EXPECT_FALSE(GetCommModemStatus(handle, nullptr));
    EXPECT_FALSE(ReadFile(handle, nullptr, 4, nullptr, nullptr));
    EXPECT_FALSE(PurgeComm(handle, 0x100));
    EXPECT_FALSE(EscapeCommFunction(handle, 77));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(ClearCommError(handle, nullptr, nullptr));

    DCB dcb = state();
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. Each one damages
        // a single field in a copy of a good DCB, so a refusal can be due to that field alone.
        void (*spoil)(DCB&);
    };
    const Case bad[] = {
        { "baud 0", [](DCB& d) { d.BaudRate = 0; } },
        { "4 data bits", [](DCB& d) { d.ByteSize = 4; } },
        { "parity 5", [](DCB& d) { d.Parity = 5; } },
        { "stop bits 3", [](DCB& d) { d.StopBits = 3; } },
    };
    for (const auto& c : bad) {
        DCB spoiled = dcb;
        c.spoil(spoiled);
        EXPECT_FALSE(SetCommState(handle, &spoiled)) << c.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << c.what;
    }

    for (HANDLE h : { INVALID_HANDLE_VALUE, HANDLE(nullptr), HANDLE(uintptr_t(0x7777)) }) {
        EXPECT_FALSE(SetCommMask(h, 0));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(WaitCommEvent(h, &events, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
}

// The C view reaches the same device by name.
TEST(SerialSimulatedDeviceC, FeedAndTakeWrittenByName)
{
    ASSERT_TRUE(CeSimulateSerialDevice(u"COM22:", CE_SIM_LOOPBACK));
    HANDLE h = Open(u"COM22:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "abcdef", 6, &n, nullptr));
    BYTE buf[4];
    // The buffer takes four of the six bytes; the other two stay for the next call, which sets n
    // to 2.
    ASSERT_TRUE(CeSimulatedTakeWritten(u"COM22:", buf, 4, &n));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "abcd");
    ASSERT_TRUE(CeSimulatedTakeWritten(u"COM22:", buf, 4, &n));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "ef");
    ASSERT_TRUE(CeSimulatedFeed(u"COM22:", reinterpret_cast<const BYTE*>("q"), 1));
    COMSTAT stat {};
    ASSERT_TRUE(ClearCommError(h, nullptr, &stat));
    EXPECT_EQ(stat.cbInQue, 7u) << "six looped back and one fed";
    ASSERT_TRUE(CeSimulatedUnplug(u"COM22:"));
    EXPECT_FALSE(ClearCommError(h, nullptr, &stat));
    CloseHandle(h);
    // Unplugging leaves the name registered, so the removal still succeeds; after it, a feed by
    // that name finds no device.
    ASSERT_TRUE(CeRemoveSimulatedDevice(u"COM22:"));
    EXPECT_FALSE(CeSimulatedFeed(u"COM22:", buf, 1));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

} // namespace
