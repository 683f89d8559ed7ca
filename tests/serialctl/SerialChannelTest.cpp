// The serial channel against the simulated device and a pseudo-terminal:
// opening and its failure record, the busy retry, the reader thread's
// hand-out of received bytes and line events, and Close joining the thread.
#include "SerialChannel.h"

#include "serial/SimulatedDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr const char16_t* kName = u"COM7:";

// A channel whose hooks record what the reader thread reported, with the
// receive queue as each data hook saw it.
class RecordingChannel : public ce::SerialChannel {
public:
    ~RecordingChannel() override { Close(); }

    void OnBreak() override { Record("break"); }
    void OnCtsChange() override { Record("cts"); }
    void OnDsrChange() override { Record("dsr"); }
    void OnEofChar() override { Record("eof"); }
    void OnLineError() override { Record("error:" + std::to_string(LineErrors())); }
    void OnRing() override { Record("ring"); }
    void OnCarrierChange() override { Record("carrier"); }
    void OnEventChar() override { Record("eventchar"); }
    void OnTransmitEmpty() override { Record("txempty"); }
    void OnDeviceLost() override
    {
        // The channel is closed by the time the hook runs.
        Record(IsOpen() ? "lost while open" : "lost");
    }
    void OnDataReceived() override
    {
        if (beforeData)
            beforeData();
        std::string queued;
        {
            ce::ChannelLock lock(*this);
            queued.assign(reinterpret_cast<const char*>(m_received.Data()), size_t(m_received.Size()));
        }
        Record("data:" + queued);
    }

    // Waits until at least n hooks have run; returns what was recorded.
    std::vector<std::string> WaitFor(size_t n, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_events.size() >= n; });
        return m_events;
    }

    std::vector<std::string> Events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    void Forget()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }

    std::string Received()
    {
        ce::ChannelLock lock(*this);
        return std::string(reinterpret_cast<const char*>(m_received.Data()), size_t(m_received.Size()));
    }

    // Runs on the reader thread at the start of each data hook.
    std::function<void()> beforeData;

private:
    void Record(std::string event)
    {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

struct SerialctlChannel : ::testing::Test {
    void SetUp() override
    {
        device = ce::SimulateSerialDevice(kName, {});
        channel.SetPortNumber(7);
    }
    void TearDown() override
    {
        channel.Close();
        ce::RegisterSimulatedDevice(kName, nullptr);
        CeFailNextAllocations(0);
    }

    std::shared_ptr<ce::SimulatedDevice> device;
    RecordingChannel channel;
};

// Open configures the device (mask, purge, DCB) and starts the reader; Close ends it and closes the device.
TEST_F(SerialctlChannel, OpenConfiguresAndCloseJoins)
{
    ASSERT_TRUE(channel.SetLineFormat(u"19200,e,7,2"));
    ASSERT_TRUE(channel.Open());
    EXPECT_TRUE(channel.IsOpen());
    EXPECT_TRUE(channel.HasReaderThread());
    auto state = device->state();
    EXPECT_TRUE(state.open);
    EXPECT_EQ(state.mask, EV_ALL_EVENTS);
    EXPECT_EQ(state.purgeFlags, 15u);
    auto dcb = device->lastDcb();
    ASSERT_TRUE(dcb.has_value());
    EXPECT_EQ(dcb->BaudRate, 19200u);
    EXPECT_EQ(dcb->Parity, EVENPARITY);
    EXPECT_EQ(dcb->XonLim, 256);

    EXPECT_TRUE(channel.Close());
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_FALSE(channel.HasReaderThread());
    EXPECT_FALSE(device->state().open);
    EXPECT_FALSE(channel.Close());
}

// Each failing open step leaves its failure number and the system error, and the device closed again.
TEST_F(SerialctlChannel, OpenFailuresRecordTheirNumber)
{
    struct Case {
        ce::SimulatedOp op;
        DWORD fault;
    };
    const Case cases[] = {
        { ce::SimulatedOp::Open, ce::FAULT_OPEN },
        { ce::SimulatedOp::Config, ce::FAULT_CONFIG },
        { ce::SimulatedOp::Mask, ce::FAULT_MASK },
        { ce::SimulatedOp::Timeouts, ce::FAULT_TIMEOUTS },
    };
    for (const Case& c : cases) {
        device->failNext(c.op, ERROR_ACCESS_DENIED);
        EXPECT_FALSE(channel.Open());
        EXPECT_EQ(channel.Fault(), c.fault);
        EXPECT_EQ(channel.FaultSystemError(), DWORD(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(channel.IsOpen());
        EXPECT_FALSE(channel.HasReaderThread());
        EXPECT_FALSE(device->state().open);
    }
    // A later open of the same channel works, and one failing after an earlier session returns at once.
    ASSERT_TRUE(channel.Open());
    ASSERT_TRUE(channel.Close());
    device->failNext(ce::SimulatedOp::Config);
    EXPECT_FALSE(channel.Open());
    EXPECT_EQ(channel.Fault(), ce::FAULT_CONFIG);
}

// A device reporting itself busy is tried again after a pause until it opens.
TEST_F(SerialctlChannel, BusyOpenIsRetried)
{
    ASSERT_TRUE(device->setBusy(ce::SimulatedOp::Open, 2));
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(channel.Open());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms);
    EXPECT_EQ(device->opens(), 1u);
    EXPECT_EQ(GetLastError(), 0u);
}

// Bytes up to and including each end-of-file byte are queued before the data and end-of-file hooks run.
TEST_F(SerialctlChannel, EndOfFileSplitsTheRead)
{
    ASSERT_TRUE(channel.Open());
    device->feed(std::string("AB\x1A" "C"));
    auto events = channel.WaitFor(3);
    EXPECT_EQ(events, (std::vector<std::string> { "data:AB\x1A", "eof", "data:AB\x1A" "C" }));

    channel.Forget();
    ASSERT_TRUE(channel.Close());
    EXPECT_EQ(channel.Received(), "AB\x1A" "C");
    ASSERT_TRUE(channel.Open());
    device->feed(std::string("\x1AX\x1AY"));
    events = channel.WaitFor(5);
    const std::string before = "AB\x1A" "C";
    EXPECT_EQ(events, (std::vector<std::string> { "data:" + before + "\x1A", "eof", "data:" + before + "\x1AX\x1A", "eof",
                          "data:" + before + "\x1AX\x1AY" }));
}

// Line events reach their hooks in the fixed order; the error hook sees the flags of its wait.
TEST_F(SerialctlChannel, LineEventsReachTheirHooks)
{
    ASSERT_TRUE(channel.Open());
    device->sendBreak();
    EXPECT_EQ(channel.WaitFor(1).back(), "break");
    device->setLines({ .cts = true });
    EXPECT_EQ(channel.WaitFor(2).back(), "cts");
    device->setLines({ .dsr = true });
    EXPECT_EQ(channel.WaitFor(3).back(), "dsr");
    device->setLines({ .ring = true });
    EXPECT_EQ(channel.WaitFor(4).back(), "ring");
    device->setLines({ .rlsd = true });
    EXPECT_EQ(channel.WaitFor(5).back(), "carrier");
    device->lineError(CE_FRAME | CE_OVERRUN);
    auto events = channel.WaitFor(6);
    EXPECT_EQ(events.back(), "error:" + std::to_string(CE_FRAME | CE_OVERRUN));
    BYTE one = 'z';
    channel.WriteBytes(&one, 1);
    EXPECT_EQ(channel.WaitFor(7).back(), "txempty");
    EXPECT_EQ(device->written(), "z");
}

// Events gathered into one mask reach their hooks data first, then break, CTS, DSR, ring, carrier, transmitter-empty, line error.
TEST_F(SerialctlChannel, OneMaskRunsTheHooksInOrder)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first { true };
    channel.beforeData = [&] {
        if (first.exchange(false))
            released.wait();
    };
    ASSERT_TRUE(channel.Open());
    device->feed("a");
    // While the reader is held in the data hook, the next events gather in
    // the mask of its next wait; the break also sets its error flag.
    std::this_thread::sleep_for(50ms);
    device->lineError(CE_FRAME);
    BYTE one = 'z';
    channel.WriteBytes(&one, 1);
    device->setLines({ .cts = true, .dsr = true, .ring = true, .rlsd = true });
    device->sendBreak();
    device->feed("b");
    release.set_value();
    auto events = channel.WaitFor(9);
    EXPECT_EQ(events, (std::vector<std::string> { "data:a", "data:ab", "break", "cts", "dsr", "ring", "carrier",
                          "txempty", "error:" + std::to_string(CE_FRAME | CE_BREAK) }));
}

// A read that keeps failing records failure 9; a busy read is retried and delivers its bytes.
TEST_F(SerialctlChannel, ReadFailureAndBusyRead)
{
    ASSERT_TRUE(channel.Open());
    ASSERT_TRUE(device->setBusy(ce::SimulatedOp::Read, 1));
    device->feed("hi");
    EXPECT_EQ(channel.WaitFor(1), (std::vector<std::string> { "data:hi" }));

    device->failNext(ce::SimulatedOp::Read);
    device->feed("x");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(channel.Fault(), ce::FAULT_READ);
    EXPECT_EQ(channel.FaultSystemError(), DWORD(ERROR_GEN_FAILURE));
}

// The line-error hook sees the flags of its wait, also when the read of the same wait failed (failure 9).
TEST_F(SerialctlChannel, LineErrorsSurviveAFailedRead)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first { true };
    channel.beforeData = [&] {
        if (first.exchange(false))
            released.wait();
    };
    ASSERT_TRUE(channel.Open());
    device->feed("a");
    // The reader is held inside the first data hook, so the next read failure
    // and the line error are reported together by its next wait.
    std::this_thread::sleep_for(50ms);
    device->failNext(ce::SimulatedOp::Read);
    device->feed("b");
    device->lineError(CE_OVERRUN);
    release.set_value();
    auto events = channel.WaitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "error:" + std::to_string(CE_OVERRUN));
    EXPECT_EQ(channel.Fault(), ce::FAULT_READ);
}

// A failed wait handles nothing: the failure record of the previous wait survives, and the thread carries on.
TEST_F(SerialctlChannel, FailedWaitHandlesNothing)
{
    ASSERT_TRUE(channel.Open());
    device->feed("a");
    channel.WaitFor(1);
    // Let the reader block in its next wait; the injected failures hit the
    // read of this wait and the wait after it.
    std::this_thread::sleep_for(50ms);
    device->failNext(ce::SimulatedOp::Read);
    device->failNext(ce::SimulatedOp::Wait);
    device->feed("x");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(channel.Fault(), ce::FAULT_READ);
    EXPECT_EQ(channel.Events().size(), 1u);
    device->feed("y");
    auto events = channel.WaitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.back(), "data:axy");
}

// An unplugged device closes the channel once; the owner's calls then find it closed, and it opens again on a
// new device.
TEST_F(SerialctlChannel, UnplugClosesTheChannelOnce)
{
    ASSERT_TRUE(channel.Open());
    device->feed("a");
    channel.WaitFor(1);
    device->unplug();
    auto events = channel.WaitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "lost");
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_FALSE(device->state().open) << "the lost device's handle was not closed";
    EXPECT_EQ(channel.Fault(), ce::FAULT_DEVICE_LOST);
    EXPECT_EQ(channel.ApplySettings(ce::ChannelSetting::AssertDtr), S_OK) << "a closed channel only stores";
    EXPECT_TRUE(channel.HasReaderThread()) << "the ended reader is collected by the owner";
    EXPECT_FALSE(channel.Close());
    EXPECT_FALSE(channel.HasReaderThread());
    EXPECT_EQ(channel.Received(), "a");

    device = ce::SimulateSerialDevice(kName, {});
    ASSERT_TRUE(channel.Open());
    device->feed("b");
    events = channel.WaitFor(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2], "data:ab");
    EXPECT_TRUE(channel.Close());
}

// Open after a loss collects the ended reader first, so one reader thread runs at a time.
TEST_F(SerialctlChannel, OpenAfterALossCollectsTheReader)
{
    ASSERT_TRUE(channel.Open());
    device->unplug();
    ASSERT_EQ(channel.WaitFor(1).size(), 1u);
    device = ce::SimulateSerialDevice(kName, {});
    ASSERT_TRUE(channel.Open());
    EXPECT_TRUE(channel.IsOpen());
    device->feed("c");
    auto events = channel.WaitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "data:c");
}

// Closing while the device goes away: either the close or the loss closes the handle, never both, and the
// loss is reported at most once.
TEST_F(SerialctlChannel, CloseRacingAnUnplug)
{
    for (int round = 0; round < 50; ++round) {
        device = ce::SimulateSerialDevice(kName, {});
        channel.Forget();
        ASSERT_TRUE(channel.Open());
        std::thread unplug([&] { device->unplug(); });
        channel.Close();
        unplug.join();
        EXPECT_FALSE(channel.IsOpen());
        EXPECT_FALSE(channel.HasReaderThread());
        EXPECT_FALSE(device->state().open);
        auto events = channel.Events();
        EXPECT_LE(events.size(), 1u);
        for (const auto& e : events)
            EXPECT_EQ(e, "lost");
    }
}

// Without memory for the read buffer nothing is read and nothing already queued is lost.
TEST_F(SerialctlChannel, NoBufferReadsNothing)
{
    ASSERT_TRUE(channel.Open());
    device->feed("ab");
    channel.WaitFor(1);
    channel.Forget();
    // The reader is blocked in its wait, which allocates nothing; the next
    // allocation it makes is the read buffer.
    std::this_thread::sleep_for(50ms);
    CeFailNextAllocations(1);
    device->feed("cd");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(CeAllocationFailuresPending(), 0);
    EXPECT_TRUE(channel.Events().empty());
    EXPECT_EQ(channel.Received(), "ab");
    EXPECT_EQ(device->state().inQueue, 2u);
}

// A tty whose far end has gone closes the channel from the reader thread: the loss hook runs once, on a closed
// channel, the bytes received before stay queued, and Close collects the ended reader.
TEST(SerialctlChannelTty, HangUpClosesTheChannel)
{
    int master = -1, slave = -1;
    char path[256] = {};
    ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
    ::close(slave);
    ASSERT_TRUE(CeMapSerialDevice(u"COM8:", path));
    {
        RecordingChannel channel;
        channel.SetPortNumber(8);
        ASSERT_TRUE(channel.Open());
        ASSERT_EQ(::write(master, "last", 4), 4);
        ASSERT_FALSE(channel.WaitFor(1).empty());
        ::close(master);
        auto lost = [&] {
            auto events = channel.Events();
            return !events.empty() && events.back().rfind("lost", 0) == 0;
        };
        for (int i = 0; i < 500 && !lost(); ++i)
            std::this_thread::sleep_for(10ms);
        auto events = channel.Events();
        ASSERT_TRUE(lost()) << "no loss reported";
        EXPECT_EQ(events.back(), "lost");
        EXPECT_EQ(channel.Received(), "last");
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(channel.Events(), events) << "the loss was reported more than once";
        EXPECT_FALSE(channel.IsOpen());
        EXPECT_EQ(channel.Fault(), ce::FAULT_DEVICE_LOST);
        EXPECT_EQ(channel.FaultSystemError(), DWORD(ERROR_GEN_FAILURE));
        EXPECT_FALSE(channel.Close());
        EXPECT_FALSE(channel.HasReaderThread());
    }
    CeMapSerialDevice(u"COM8:", nullptr);
}

} // namespace
