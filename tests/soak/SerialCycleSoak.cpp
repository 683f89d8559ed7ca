// Open and close the serial control's port ten thousand times, with bytes
// going out through a loopback plug and coming in from the line on every
// opening, and check that the process ends up holding what it held before:
// handles, windows, threads, descriptors, and (outside sanitizer builds) a
// resident set that stops growing.
#include "SerialSoak.h"

#include "serial/SimulatedDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

using namespace soak;

namespace {

constexpr const char16_t* kName = u"COM9:";
constexpr LONG kPort = 9;
constexpr int kControls = 100;
constexpr int kCyclesPerControl = 100;
constexpr int kWarmUpControls = 5;

// One opening: bytes out through the plug and bytes in from the line, each
// checked whole and in order, then the close.
void Cycle(ReadingContainer& c, ce::SimulatedDevice& device, ByteStream& random)
{
    ASSERT_EQ(c.Open(), S_OK);
    uint8_t out[16], in[16];
    size_t outCount = 1 + random.Uniform(sizeof out);
    size_t inCount = 1 + random.Uniform(sizeof in);
    random.Fill(out, outCount);
    random.Fill(in, inCount);

    ASSERT_EQ(c.Write(out, outCount), S_OK);
    ASSERT_TRUE(c.PumpUntilReceived(outCount)) << "echo of " << outCount << " bytes never arrived";
    device.feed(in, inCount);
    ASSERT_TRUE(c.PumpUntilReceived(outCount + inCount)) << "fed bytes never arrived";
    ASSERT_EQ(c.Close(), S_OK);
    // Notifications posted before the close still arrive; they find nothing.
    PumpPending();

    std::vector<uint8_t> got = c.TakeReceived();
    std::vector<uint8_t> expected(out, out + outCount);
    expected.insert(expected.end(), in, in + inCount);
    ASSERT_EQ(got, expected);
    ASSERT_EQ(device.takeWritten(), std::string(reinterpret_cast<char*>(out), outCount));
}

} // namespace

// 10,000 open/close cycles with traffic both ways leave no handle, window, thread, descriptor or memory behind.
TEST(SoakSerialCycles, TenThousandOpenCloseCyclesWithTrafficLeaveNothingBehind)
{
    auto device = ce::SimulateSerialDevice(kName, { .loopback = true });
    ASSERT_TRUE(device);
    ByteStream random(20261220);

    ProcessUse baseline;
    auto started = std::chrono::steady_clock::now();
    int cycles = 0;
    for (int control = 0; control < kControls; ++control) {
        if (control == kWarmUpControls)
            baseline = ProcessUse::Now();
        {
            ReadingContainer c(kPort);
            ASSERT_TRUE(c.ok());
            for (int i = 0; i < kCyclesPerControl; ++i, ++cycles) {
                Cycle(c, *device, random);
                if (::testing::Test::HasFatalFailure()) {
                    ADD_FAILURE() << "at cycle " << cycles;
                    return;
                }
            }
            ASSERT_FALSE(c.IsOpen());
        }
        PumpPending();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ProcessUse after = ProcessUse::Settled(baseline.threads);
    std::printf("[soak] %d open/close cycles on %d controls in %.2f s (%.1f us per cycle)\n", cycles, kControls,
        seconds, seconds * 1e6 / cycles);
    std::printf("[soak] after warm-up: %s\n[soak] at the end:    %s\n", baseline.Describe().c_str(),
        after.Describe().c_str());
    std::printf("[soak] device opened %u times\n", unsigned(device->opens()));

    EXPECT_EQ(device->opens(), DWORD(cycles));
    EXPECT_EQ(after.handles, baseline.handles);
    EXPECT_EQ(after.windows, baseline.windows);
    // The baseline may still count a reader thread that was ending when it was
    // taken (a thread is reported ended just before it is gone), so fewer
    // threads at the end is no fault; more would be.
    EXPECT_LE(after.threads, baseline.threads);
    EXPECT_EQ(after.fds, baseline.fds);
    if (!SanitizedBuild()) {
        // 95 controls and 9,500 cycles after the warm-up: a leak of even a
        // few hundred bytes per cycle would show as megabytes.
        EXPECT_LT(after.rssKiB - baseline.rssKiB, 2048) << "resident set grew";
    }
    ce::RegisterSimulatedDevice(kName, nullptr);
}
