// 16 MiB at full speed into a simulated port and into a pseudo-terminal,
// with ReceiveNotifyLevel 1 and a container that takes everything on every
// PortEvent: each byte arrives once and in order. Three times the container
// stops handling messages until the platform's posted-message bound has
// refused notifications, to show that a refused post loses no byte (the
// posts still queued read the bytes behind it). Memory stays within what is
// unread at the worst moment.
#include "SerialSoak.h"

#include "oleaut/OleAuto.h"
#include "serial/SimulatedDevice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace soak;

namespace {

constexpr UINT kPortEventMessage = 0x800;
constexpr uint64_t kFloodBytes = 16u << 20;
constexpr int kStalls = 3;
constexpr int kStallLimitMs = 10000;
constexpr int kFloodLimitMs = 50000;

struct FloodResult {
    uint64_t received { 0 };
    bool inOrder { false };
    uint64_t firstBad { 0 };
    uint64_t events { 0 };
    PostCounts posts {};
    int stallsRefused { 0 };
    uint64_t peakUnread { 0 };
    uint64_t peakBacklog { 0 };
    int32_t peakQueued { 0 };
    long rssGrowthKiB { 0 };
    double seconds { 0 };
    LONG leftQueued { 0 };
};

// A writer counts its bytes after the write returns, by which time the
// reader may have them already.
uint64_t Unread(const std::atomic<uint64_t>& fed, const std::atomic<uint64_t>& consumed)
{
    uint64_t in = fed.load();
    uint64_t out = consumed.load();
    return in > out ? in - out : 0;
}

// Runs one flood: `source(seed, fed, consumed)` runs on its own thread and
// puts kFloodBytes of the stream with that seed on the line, counting them
// in `fed`; this thread handles the events.
FloodResult Flood(ReadingContainer& c, uint64_t seed,
    const std::function<void(uint64_t, std::atomic<uint64_t>&, std::atomic<uint64_t>&)>& source)
{
    FloodResult result;
    StreamChecker checker(seed);
    std::atomic<uint64_t> fed { 0 };
    std::atomic<uint64_t> consumed { 0 };
    c.afterEvent = [&] {
        // The message of this event has left the queue; what the platform
        // accepted and nobody has taken yet is still in it.
        // A post is counted when PostMessage returns; the reader posts
        // outside its lock, so this thread may have handled it by then.
        uint64_t accepted = AcceptedSoFar();
        uint64_t handled = c.Events();
        result.peakBacklog = std::max<uint64_t>(result.peakBacklog, accepted > handled ? accepted - handled : 0);
        std::vector<uint8_t> got = c.TakeReceived();
        checker.Take(got.data(), got.size());
        consumed = checker.Count();
        result.peakUnread = std::max(result.peakUnread, Unread(fed, consumed));
    };

    ProcessUse before = ProcessUse::Now();
    WatchPostedMessage(kPortEventMessage);
    auto started = std::chrono::steady_clock::now();
    std::thread feeder([&] { source(seed, fed, consumed); });

    for (int stall = 1; stall <= kStalls; ++stall) {
        uint64_t mark = kFloodBytes * uint64_t(stall) / (kStalls + 1);
        PumpUntil([&] { return consumed.load() >= mark; }, kFloodLimitMs);
        // Not handling messages now: the reader keeps posting until the
        // queue is full.
        uint64_t refusedBefore = RefusedSoFar();
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStallLimitMs);
        while (RefusedSoFar() == refusedBefore && std::chrono::steady_clock::now() < until
            && fed.load() < kFloodBytes)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (RefusedSoFar() != refusedBefore)
            ++result.stallsRefused;
        result.peakUnread = std::max(result.peakUnread, Unread(fed, consumed));
    }
    PumpUntil([&] { return consumed.load() >= kFloodBytes || !checker.Ok(); }, kFloodLimitMs);
    feeder.join();
    // Anything beyond the flood would be a byte delivered twice.
    PumpUntil([] { return false; }, 50);

    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.received = checker.Count();
    result.inOrder = checker.Ok();
    result.firstBad = checker.FirstBad();
    result.events = c.Events();
    result.posts = TakePostCounts();
    result.peakQueued = c.PeakQueued();
    c->get_ReceivedCount(&result.leftQueued);
    ProcessUse after = ProcessUse::Now();
    result.rssGrowthKiB = after.peakRssKiB - before.rssKiB;
    c.afterEvent = nullptr;
    return result;
}

void Report(const char* what, const FloodResult& r)
{
    std::printf("[soak] %s: %llu of %llu bytes in %.2f s (%.1f MiB/s), in order: %s\n", what,
        (unsigned long long)r.received, (unsigned long long)kFloodBytes, r.seconds,
        double(r.received) / (1 << 20) / r.seconds, r.inOrder ? "yes" : "no");
    std::printf("[soak] %s: %llu PortEvents handled, %llu posted, %llu refused by the full queue "
                "(stalls that reached the bound: %d of %d)\n",
        what, (unsigned long long)r.events, (unsigned long long)r.posts.posted,
        (unsigned long long)r.posts.refused, r.stallsRefused, kStalls);
    std::printf("[soak] %s: largest backlog of notifications seen %llu (bound %d)\n", what,
        (unsigned long long)r.peakBacklog, CE_POSTED_MESSAGE_LIMIT);
    std::printf("[soak] %s: peak unread %llu KiB, peak receive queue %d KiB, peak resident growth %ld KiB\n", what,
        (unsigned long long)(r.peakUnread >> 10), r.peakQueued >> 10, r.rssGrowthKiB);
}

void CheckFlood(const FloodResult& r)
{
    EXPECT_TRUE(r.inOrder) << "first wrong byte at offset " << r.firstBad;
    EXPECT_EQ(r.received, kFloodBytes) << r.leftQueued << " bytes still queued in the control with no "
                                       << "PortEvent left to announce them";
    EXPECT_EQ(r.leftQueued, 0);
    // Every refusal happened while the queue held 10,000 notifications, so
    // none of them could have been the last one.
    EXPECT_EQ(r.events + r.posts.refused, r.posts.posted);
    EXPECT_LE(r.peakBacklog, uint64_t(CE_POSTED_MESSAGE_LIMIT));
    if (!SanitizedBuild()) {
        // The unread bytes live in the driver, in the receive queue (twice
        // while it grows), and in the text a read makes of them.
        long boundKiB = long(8 * r.peakUnread / 1024) + 32 * 1024;
        EXPECT_LT(r.rssGrowthKiB, boundKiB) << "memory grew beyond what was unread";
    }
}

} // namespace

// 16 MiB fed at full speed into a simulated port arrive once, in order, through the full-queue stalls.
TEST(SoakSerialFlood, SimulatedPortSixteenMiBArriveOnceInOrder)
{
    constexpr const char16_t* kName = u"COM10:";
    auto device = ce::SimulateSerialDevice(kName, {});
    ReadingContainer c(10);
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c.Open(), S_OK);

    FloodResult r = Flood(c, 0xF100D, [&](uint64_t seed, std::atomic<uint64_t>& fed, std::atomic<uint64_t>&) {
        ByteStream data(seed);
        ByteStream sizes(seed * 3 + 1);
        std::vector<uint8_t> chunk(4096);
        while (fed.load() < kFloodBytes) {
            size_t n = std::min<uint64_t>(1 + sizes.Uniform(chunk.size()), kFloodBytes - fed.load());
            data.Fill(chunk.data(), n);
            device->feed(chunk.data(), n);
            fed += n;
            // A driver's buffer is finite too; what waits in it is unread.
            while (device->state().inQueue > (1u << 20))
                std::this_thread::yield();
        }
    });
    Report("simulated port", r);
    CheckFlood(r);
    // The reader may take the whole flood off the device before the first
    // stall (the receive queue holds what is unread), so the stalls need not
    // be where the bound is met; refusals must have happened somewhere.
    EXPECT_GT(r.posts.refused, 0u) << "no post met the queue bound, so the refusal path went untested";
    EXPECT_EQ(c.Close(), S_OK);
    PumpPending();
    ce::RegisterSimulatedDevice(kName, nullptr);
}

// 16 MiB written at full speed into a pseudo-terminal's master arrive once, in order, through the stalls.
TEST(SoakSerialFlood, PtySixteenMiBArriveOnceInOrder)
{
    constexpr const char16_t* kName = u"COM11:";
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    ASSERT_TRUE(CeMapSerialDevice(kName, slave.c_str()));

    ReadingContainer c(11);
    ASSERT_TRUE(c.ok());
    BSTR format = SysAllocString(u"115200,n,8,1");
    HRESULT formatResult = c->put_LineFormat(format);
    SysFreeString(format);
    ASSERT_EQ(formatResult, S_OK);
    ASSERT_EQ(c.Open(), S_OK);

    FloodResult r = Flood(c, 0x977F, [&](uint64_t seed, std::atomic<uint64_t>& fed, std::atomic<uint64_t>&) {
        ByteStream data(seed);
        ByteStream sizes(seed * 5 + 3);
        std::vector<uint8_t> chunk(8192);
        while (fed.load() < kFloodBytes) {
            size_t n = std::min<uint64_t>(1 + sizes.Uniform(chunk.size()), kFloodBytes - fed.load());
            data.Fill(chunk.data(), n);
            size_t done = 0;
            while (done < n) {
                ssize_t w = ::write(master, chunk.data() + done, n - done);
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    return;
                }
                done += size_t(w);
            }
            fed += n;
        }
    });
    Report("pty", r);
    CheckFlood(r);
    EXPECT_EQ(c.Close(), S_OK);
    PumpPending();
    ::close(master);
    CeMapSerialDevice(kName, nullptr);
}
