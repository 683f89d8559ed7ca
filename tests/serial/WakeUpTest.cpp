// A blocked WaitCommEvent is woken by SetCommMask and by CloseHandle from
// another thread, on both backends; readers and feeders run side by side.
#include "SerialTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

using namespace serialtest;
using namespace std::chrono_literals;

namespace {

enum class Backend { Simulated, Tty };

struct SerialWakeUp : ::testing::TestWithParam<Backend> {
    void SetUp() override
    {
        if (GetParam() == Backend::Simulated) {
            device = ce::SimulateSerialDevice(u"COM41:", {});
        } else {
            pty = std::make_unique<Pty>();
            pty->mapTo(u"COM41:");
        }
        handle = Open(u"COM41:");
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetCommMask(handle, EV_ALL_EVENTS));
    }

    void TearDown() override
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        ce::RegisterSimulatedDevice(u"COM41:", nullptr);
        CeMapSerialDevice(u"COM41:", nullptr);
    }

    void feed(const std::string& bytes)
    {
        if (device)
            device->feed(bytes);
        else
            pty->write(bytes);
    }

    struct Outcome {
        BOOL ok;
        DWORD events;
        DWORD error;
        std::chrono::steady_clock::time_point returned;
    };

    std::future<Outcome> blockedWait()
    {
        auto started = std::make_shared<std::promise<void>>();
        auto ready = started->get_future();
        auto result = std::async(std::launch::async, [h = handle, started] {
            started->set_value();
            DWORD events = 0xDEAD;
            BOOL ok = WaitCommEvent(h, &events, nullptr);
            return Outcome { ok, events, GetLastError(), std::chrono::steady_clock::now() };
        });
        ready.wait();
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout) << "the wait did not block";
        return result;
    }

    std::shared_ptr<ce::SimulatedDevice> device;
    std::unique_ptr<Pty> pty;
    HANDLE handle { INVALID_HANDLE_VALUE };
};

// SetCommMask(h, 0) from another thread ends the wait with success and an
// empty event mask.
TEST_P(SerialWakeUp, MaskChangeWakesTheWaiter)
{
    auto result = blockedWait();
    auto woken = std::chrono::steady_clock::now();
    ASSERT_TRUE(SetCommMask(handle, 0));
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    Outcome out = result.get();
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.events, 0u);
    EXPECT_LT(Seconds(out.returned - woken), 0.5);
}

// CloseHandle from another thread ends the wait with a failure.
TEST_P(SerialWakeUp, CloseWakesTheWaiter)
{
    auto result = blockedWait();
    ASSERT_TRUE(CloseHandle(handle));
    handle = INVALID_HANDLE_VALUE;
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    Outcome out = result.get();
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, DWORD(ERROR_INVALID_HANDLE));
}

// Arriving bytes end the wait with EV_RXCHAR.
TEST_P(SerialWakeUp, ArrivingBytesWakeTheWaiter)
{
    auto result = blockedWait();
    feed("k");
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    Outcome out = result.get();
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.events & EV_RXCHAR, EV_RXCHAR);
}

// One thread waits and reads while another feeds, changes lines and the
// mask: every byte arrives once and in order.
TEST_P(SerialWakeUp, ReaderAndFeederRunTogether)
{
    constexpr int kChunks = 300;
    std::atomic<size_t> progress { 0 };
    std::string received;
    // The reader keeps its own copy: the fixture's member is cleared below
    // while the reader may still be using it.
    HANDLE port = handle;
    std::thread reader([&, port] {
        for (;;) {
            DWORD events = 0;
            if (!WaitCommEvent(port, &events, nullptr))
                return;
            COMSTAT stat {};
            DWORD errors = 0;
            if (!ClearCommError(port, &errors, &stat))
                return;
            std::string chunk(stat.cbInQue, '\0');
            DWORD n = 0;
            if (!ReadFile(port, chunk.data(), stat.cbInQue, &n, nullptr))
                return;
            received.append(chunk.data(), n);
            progress = received.size();
        }
    });
    std::string sent;
    for (int i = 0; i < kChunks; ++i) {
        std::string chunk = { char('a' + i % 26), char('0' + i % 10), char('A' + i % 26), '.' };
        sent += chunk;
        feed(chunk);
        if (device && i % 7 == 0)
            device->setLines({ .cts = i % 2 == 0, .ring = i % 3 == 0 });
        if (i % 11 == 0)
            SetCommMask(handle, EV_ALL_EVENTS);
    }
    // A mask change drops the EV_RXCHAR of bytes already queued; the reader
    // picks them up at its next wake-up, which these mask changes give it.
    auto until = std::chrono::steady_clock::now() + 5s;
    while (progress.load() < sent.size() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(2ms);
        SetCommMask(handle, EV_ALL_EVENTS);
    }
    ASSERT_TRUE(CloseHandle(handle));
    handle = INVALID_HANDLE_VALUE;
    reader.join();
    EXPECT_EQ(received, sent);
}

INSTANTIATE_TEST_SUITE_P(Backends, SerialWakeUp, ::testing::Values(Backend::Simulated, Backend::Tty),
                         [](const auto& info) { return info.param == Backend::Simulated ? "Simulated" : "Tty"; });

} // namespace
