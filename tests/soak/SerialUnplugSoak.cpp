// The line goes away while bytes flow both ways: a simulated device is
// unplugged, a pseudo-terminal's master is closed. The control must then
// close the port by itself, say so once (PE_DEVICE_LOST), let its reader
// thread end and keep no descriptor of the dead device; the setters must
// still answer, and a later Opened := true on a replugged device must work
// as on a fresh one.
#include "SerialSoak.h"

#include "serial/SimulatedDevice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

using namespace soak;

namespace {

constexpr int kTrafficMs = 200;

// The far end of a line, simulated or a pseudo-terminal.
class FarEnd {
public:
    virtual ~FarEnd() = default;
    // Bytes arriving at the control; false once the line is gone.
    virtual bool Send(const uint8_t* bytes, size_t count) = 0;
    // Bytes the control wrote, as far as they have come through.
    virtual std::string Take() = 0;
    // The line goes away.
    virtual void Cut() = 0;
    // A new line under the same device name.
    virtual void Replug() = 0;
    // Descriptors the far end itself holds.
    virtual long Descriptors() const { return 0; }
};

class SimulatedEnd final : public FarEnd {
public:
    explicit SimulatedEnd(const char16_t* name)
        : m_name(name)
    {
        Replug();
    }
    ~SimulatedEnd() override { ce::RegisterSimulatedDevice(m_name, nullptr); }
    bool Send(const uint8_t* bytes, size_t count) override
    {
        auto device = std::atomic_load(&m_device);
        device->feed(bytes, count);
        return !device->state().unplugged;
    }
    std::string Take() override { return std::atomic_load(&m_device)->takeWritten(); }
    void Cut() override { std::atomic_load(&m_device)->unplug(); }
    void Replug() override
    {
        auto device = ce::SimulateSerialDevice(m_name, {});
        std::atomic_store(&m_device, device);
    }

private:
    const char16_t* m_name;
    std::shared_ptr<ce::SimulatedDevice> m_device;
};

class PtyEnd final : public FarEnd {
public:
    explicit PtyEnd(const char16_t* name)
        : m_name(name)
    {
        Replug();
    }
    ~PtyEnd() override
    {
        Cut();
        CeMapSerialDevice(m_name, nullptr);
    }
    bool Send(const uint8_t* bytes, size_t count) override
    {
        // The lock keeps Cut from closing the descriptor (whose number the
        // system may hand out again) under a write.
        std::lock_guard lock(m_mutex);
        int fd = m_master.load();
        if (fd < 0)
            return false;
        // Never block: a write that finds the buffer full is dropped, as a
        // line drops what nobody takes.
        ssize_t w = ::write(fd, bytes, count);
        return w >= 0 || errno == EAGAIN;
    }
    std::string Take() override
    {
        std::string out;
        std::lock_guard lock(m_mutex);
        int fd = m_master.load();
        char buffer[4096];
        for (;;) {
            ssize_t got = fd < 0 ? -1 : ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                return out;
            out.append(buffer, size_t(got));
        }
    }
    long Descriptors() const override { return m_master.load() >= 0 ? 1 : 0; }
    void Cut() override
    {
        std::lock_guard lock(m_mutex);
        int fd = m_master.exchange(-1);
        if (fd >= 0)
            ::close(fd);
    }
    void Replug() override
    {
        int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(grantpt(fd), 0);
        ASSERT_EQ(unlockpt(fd), 0);
        ASSERT_TRUE(CeMapSerialDevice(m_name, ptsname(fd)));
        m_master = fd;
    }

private:
    const char16_t* m_name;
    std::mutex m_mutex;
    std::atomic<int> m_master { -1 };
};

// How the container closes the port after the line is gone.
enum class Closing {
    OpenedFalse,       // Opened := false
    DeviceSetter,      // AssertDtr := true, which the dead device may refuse
};

// Bytes both ways for a while; the incoming ones are checked as they come.
// Once the port has closed itself, writes answer that it is not open. With
// `heard` and `cut`: `heard` is set once bytes have reached the control, and
// the traffic goes on past `ms` until `cut` is set (30 s at most).
void Traffic(ReadingContainer& c, FarEnd& line, uint64_t seed, int ms, std::atomic<bool>* heard = nullptr,
             const std::atomic<bool>* cut = nullptr)
{
    std::atomic<bool> stop { false };
    std::thread sender([&] {
        ByteStream data(seed);
        uint8_t chunk[64];
        while (!stop.load()) {
            data.Fill(chunk, sizeof chunk);
            if (!line.Send(chunk, sizeof chunk))
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    ByteStream out(seed + 1);
    auto start = std::chrono::steady_clock::now();
    auto until = start + std::chrono::milliseconds(ms);
    auto limit = start + std::chrono::seconds(30);
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now >= until && (!cut || cut->load() || now >= limit))
            break;
        uint8_t bytes[16];
        out.Fill(bytes, sizeof bytes);
        bool wasOpen = c.IsOpen();
        HRESULT hr = c.Write(bytes, sizeof bytes);
        if (wasOpen)
            EXPECT_TRUE(hr == S_OK || hr == HRESULT(0x8E291F52)) << std::hex << hr;
        else
            EXPECT_EQ(hr, HRESULT(0x8E291F52));
        PumpUntil([] { return false; }, 5);
        if (heard && !c.Received().empty())
            *heard = true;
    }
    stop = true;
    sender.join();
}

// What the process holds apart from the far end's own descriptors.
ProcessUse Settled(const FarEnd& line, long threads)
{
    ProcessUse use = ProcessUse::Settled(threads);
    use.fds -= line.Descriptors();
    return use;
}

int SoleNewThread(const std::set<int>& before)
{
    std::set<int> now = ThreadIds();
    int found = -1;
    for (int id : now) {
        if (!before.count(id)) {
            if (found != -1)
                return -2;
            found = id;
        }
    }
    return found;
}

void UnplugDuringTraffic(FarEnd& line, LONG port, Closing closing, const char* what)
{
    ReadingContainer c(port);
    ASSERT_TRUE(c.ok());
    ProcessUse before = Settled(line, ProcessUse::Now().threads);
    std::set<int> threadsBefore = ThreadIds();
    ASSERT_EQ(c.Open(), S_OK);
    int reader = SoleNewThread(threadsBefore);
    ASSERT_GT(reader, 0) << "the opening did not start exactly one thread";

    // Traffic, then the cut while it still flows, once bytes have reached
    // the control (a loaded machine may take longer than the traffic's
    // time to bring the first ones in).
    std::atomic<bool> heard { false };
    std::atomic<bool> cut { false };
    std::thread cutter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kTrafficMs / 2));
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!heard.load() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        line.Cut();
        cut = true;
    });
    Traffic(c, line, 77, kTrafficMs, &heard, &cut);
    cutter.join();
    ASSERT_TRUE(cut.load());
    StreamChecker checker(77);
    std::vector<uint8_t> got = c.TakeReceived();
    EXPECT_TRUE(checker.Take(got.data(), got.size())) << "byte " << checker.FirstBad() << " arrived wrong";
    EXPECT_GT(checker.Count(), 0u) << "no traffic reached the control before the cut";
    // The port closes by itself and says so once.
    EXPECT_TRUE(PumpUntil([&] { return !c.IsOpen(); }, 10000)) << "the lost device left the port open";
    // The container keeps writing into the dead line; nothing hangs.
    Traffic(c, line, 99, 50);
    c.TakeReceived();
    // The reader fires the loss after it has let the device go, which a
    // loaded machine may delay past the port's closing. A handler reads the
    // code current when it runs, so the handlers of data events posted just
    // before the loss and run after it read PE_DEVICE_LOST too: with bytes
    // in flight the loss is heard at least once, and never again later (an
    // idle line hears it exactly once: scripts.serial_device_loss).
    auto lossHandlers = [&] {
        auto lost = c.Codes().find(1011);
        return lost == c.Codes().end() ? uint64_t(0) : lost->second;
    };
    EXPECT_TRUE(PumpUntil([&] { return lossHandlers() > 0; }, 10000)) << "PE_DEVICE_LOST was not fired";
    PumpUntil([] { return false; }, 100);
    uint64_t heardLoss = lossHandlers();

    // No thread is left working on the dead device.
    EXPECT_TRUE(PumpUntil([&] { return ThreadTicks(reader) == -1; }, 5000)) << "the reader thread did not end";

    // Setters that only store keep answering on the port the loss closed.
    EXPECT_EQ(c->put_ReceiveNotifyLevel(2), S_OK);
    EXPECT_EQ(c->put_ReceiveNotifyLevel(1), S_OK);
    EXPECT_EQ(c->put_SendNotifyLevel(3), S_OK);
    EXPECT_EQ(c->put_ReadLength(0), S_OK);
    EXPECT_EQ(c->put_PortNumber(port), S_OK);
    EXPECT_EQ(c->put_BreakActive(VARIANT_TRUE), S_OK);
    EXPECT_EQ(c->put_BreakActive(VARIANT_FALSE), S_OK);
    EXPECT_EQ(c->put_ReceivedCount(0), S_OK);
    VARIANT_BOOL cts = VARIANT_TRUE;
    EXPECT_EQ(c->get_CtsLineOn(&cts), S_OK);
    EXPECT_FALSE(c.IsOpen());

    auto closeStarted = std::chrono::steady_clock::now();
    if (closing == Closing::DeviceSetter) {
        // The port is closed: the setting is only stored.
        EXPECT_EQ(c->put_AssertDtr(VARIANT_TRUE), S_OK);
    }
    EXPECT_EQ(c.Close(), HRESULT(0x8E291F52)) << "closing a port the loss closed must say it is not open";
    double closeMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closeStarted).count();
    std::printf("[soak] %s: the container's close answered in %.1f ms\n", what, closeMs);
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(lossHandlers(), heardLoss) << "PE_DEVICE_LOST came again after the first";
    EXPECT_FALSE(c.IsOpen());
    PumpPending();
    ProcessUse closed = Settled(line, before.threads);
    EXPECT_EQ(ThreadTicks(reader), -1) << "the reader thread outlived the close";
    EXPECT_EQ(closed.handles, before.handles);
    EXPECT_LE(closed.threads, before.threads);
    EXPECT_EQ(closed.fds, before.fds);

    // Replugged: the same control opens the new line and works both ways.
    line.Replug();
    ProcessUse replugged = Settled(line, before.threads);
    ASSERT_EQ(c.Open(), S_OK);
    const uint8_t hello[] = { 'h', 'e', 'l', 'l', 'o', 0x1A, 0x00, 0xFF };
    EXPECT_EQ(c.Write(hello, sizeof hello), S_OK);
    std::string written;
    EXPECT_TRUE(PumpUntil([&] { return (written += line.Take()).size() >= sizeof hello; }, 5000));
    EXPECT_EQ(written, std::string(reinterpret_cast<const char*>(hello), sizeof hello));
    ASSERT_TRUE(line.Send(hello, sizeof hello));
    EXPECT_TRUE(c.PumpUntilReceived(sizeof hello, 5000));
    EXPECT_EQ(c.TakeReceived(), std::vector<uint8_t>(hello, hello + sizeof hello));
    EXPECT_EQ(c.Close(), S_OK);
    PumpPending();
    ProcessUse end = Settled(line, replugged.threads);
    EXPECT_EQ(end.handles, replugged.handles);
    EXPECT_LE(end.threads, replugged.threads);
    EXPECT_EQ(end.fds, replugged.fds);
}

} // namespace

// An unplugged simulated device: idle reader, working setters and close, a replugged device opens and works.
TEST(SoakSerialUnplug, SimulatedUnplugDuringTraffic)
{
    for (Closing closing : { Closing::OpenedFalse, Closing::DeviceSetter }) {
        SCOPED_TRACE(closing == Closing::OpenedFalse ? "Opened := false" : "AssertDtr := true");
        SimulatedEnd line(u"COM13:");
        UnplugDuringTraffic(line, 13,
            closing, closing == Closing::OpenedFalse ? "simulated unplug, close" : "simulated unplug, setter");
    }
}

// A pseudo-terminal whose master closes: idle reader, working setters and close, a new pty opens and works.
TEST(SoakSerialUnplug, PtyMasterClosedDuringTraffic)
{
    for (Closing closing : { Closing::OpenedFalse, Closing::DeviceSetter }) {
        SCOPED_TRACE(closing == Closing::OpenedFalse ? "Opened := false" : "AssertDtr := true");
        PtyEnd line(u"COM14:");
        UnplugDuringTraffic(line, 14, closing, closing == Closing::OpenedFalse ? "pty hang-up, close" : "pty hang-up, setter");
    }
}
