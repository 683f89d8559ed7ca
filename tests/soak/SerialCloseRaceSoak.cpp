// Close racing with everything the reader thread does: bytes arriving, line
// events, transmitter-empty notifications driving the pump, while the
// container's thread writes and handles PortEvent. A thousand openings, each
// closed at a random moment. Every opening must deliver a prefix of what was
// fed (in order, nothing twice, nothing carried into the next opening), send
// a prefix of what was written, and report only codes of the line events
// that happened. The thread sanitizer run decides whether any of it races.
#include "SerialSoak.h"

#include "serial/SimulatedDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

using namespace soak;

namespace {

constexpr const char16_t* kName = u"COM15:";
constexpr LONG kPort = 15;
constexpr int kOpenings = 1000;

// The far end's work during one opening: fed bytes (from the stream with
// `seed`) and line events, mixed, until told to stop or out of steps.
void LineActivity(ce::SimulatedDevice& device, uint64_t seed, int steps, std::atomic<bool>& stop,
    std::atomic<uint64_t>& fed)
{
    ByteStream data(seed);
    ByteStream choice(seed ^ 0x5A5A5A5A);
    uint8_t chunk[256];
    bool level = false;
    for (int step = 0; step < steps && !stop.load(std::memory_order_relaxed); ++step) {
        switch (choice.Uniform(8)) {
        case 0:
            level = !level;
            device.setLines({ .cts = level });
            break;
        case 1:
            device.setLines({ .dsr = !level, .ring = level, .rlsd = level });
            break;
        case 2:
            device.lineError(DWORD(1 + choice.Uniform(0x10F)) & (CE_FRAME | CE_OVERRUN | CE_RXOVER | CE_RXPARITY | CE_TXFULL));
            break;
        case 3:
            device.sendBreak();
            break;
        default: {
            size_t n = 1 + choice.Uniform(sizeof chunk);
            data.Fill(chunk, n);
            device.feed(chunk, n);
            fed += n;
            break;
        }
        }
        if (choice.Uniform(4) == 0)
            std::this_thread::yield();
    }
}

} // namespace

// 1,000 closes at random moments against arrival, line events, pump and writes: prefixes only, no stray codes, nothing left.
TEST(SoakSerialCloseRace, CloseRacesArrivalLineEventsAndWrites)
{
    auto device = ce::SimulateSerialDevice(kName, {});
    ReadingContainer c(kPort);
    ASSERT_TRUE(c.ok());
    ByteStream random(4242);
    const std::set<LONG> allowed { 0, 2, 3, 4, 5, 6, 7, 1001, 1004, 1006, 1008, 1009, 1010 };

    ProcessUse before = ProcessUse::Now();
    uint64_t delivered = 0, fedTotal = 0, written = 0, queuedTotal = 0;
    auto started = std::chrono::steady_clock::now();
    for (int opening = 0; opening < kOpenings; ++opening) {
        ASSERT_EQ(c.Open(), S_OK) << "opening " << opening;
        uint64_t seed = 1000003u * uint64_t(opening + 1);
        std::atomic<bool> stop { false };
        std::atomic<uint64_t> fed { 0 };
        int steps = int(random.Uniform(200));
        std::thread line([&] { LineActivity(*device, seed, steps, stop, fed); });

        // The container writes and handles events for a random while, then
        // closes wherever the line happens to be.
        ByteStream out(seed + 7);
        std::string queued;
        int uiSteps = int(random.Uniform(40));
        for (int step = 0; step < uiSteps; ++step) {
            switch (random.Uniform(3)) {
            case 0: {
                uint8_t bytes[32];
                size_t n = 1 + random.Uniform(sizeof bytes);
                out.Fill(bytes, n);
                ASSERT_EQ(c.Write(bytes, n), S_OK);
                queued.append(reinterpret_cast<char*>(bytes), n);
                break;
            }
            case 1:
                PumpPending();
                break;
            default:
                std::this_thread::sleep_for(std::chrono::microseconds(random.Uniform(200)));
                break;
            }
        }
        ASSERT_EQ(c.Close(), S_OK) << "opening " << opening;
        stop = true;
        line.join();
        // Notifications posted before the close are still handled.
        PumpPending();
        c.ReadNow();

        std::vector<uint8_t> got = c.TakeReceived();
        StreamChecker checker(seed);
        ASSERT_TRUE(checker.Take(got.data(), got.size()))
            << "opening " << opening << ": byte " << checker.FirstBad() << " of " << got.size() << " is not what was fed";
        ASSERT_LE(got.size(), fed.load()) << "opening " << opening << ": more bytes than were fed";
        std::string sent = device->takeWritten();
        ASSERT_LE(sent.size(), queued.size());
        ASSERT_EQ(sent, queued.substr(0, sent.size())) << "opening " << opening << ": sent bytes are not what was written";
        delivered += got.size();
        fedTotal += fed.load();
        written += sent.size();
        queuedTotal += queued.size();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (const auto& [code, count] : c.Codes())
        EXPECT_TRUE(allowed.count(code)) << "code " << code << " reported " << count << " times";
    ProcessUse after = ProcessUse::Settled(before.threads);
    std::printf("[soak] %d racing closes in %.2f s: %llu of %llu fed bytes delivered, %llu of %llu written bytes "
                "sent, %llu PortEvents\n",
        kOpenings, seconds, (unsigned long long)delivered, (unsigned long long)fedTotal,
        (unsigned long long)written, (unsigned long long)queuedTotal, (unsigned long long)c.Events());
    std::printf("[soak] codes seen:");
    for (const auto& [code, count] : c.Codes())
        std::printf(" %d x%llu", int(code), (unsigned long long)count);
    std::printf("\n");
    EXPECT_EQ(c.BadReads(), 0u);
    EXPECT_GT(delivered, 0u);
    EXPECT_GT(written, 0u);
    EXPECT_EQ(after.handles, before.handles);
    EXPECT_LE(after.threads, before.threads); // a thread still ending at the baseline may be gone now
    EXPECT_EQ(after.fds, before.fds);
    ce::RegisterSimulatedDevice(kName, nullptr);
}
