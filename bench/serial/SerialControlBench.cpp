// The serial control as a container drives it, against baselines measured
// in the same run:
//   - receive throughput through a pty, the container reading ReadData on
//     each PortEvent (threshold 1), as a ratio to a plain read loop on the
//     same kind of pty;
//   - latency (p50, p99) from a byte written on the far end to PortEvent in
//     the container;
//   - transmit pump bytes per second on a pty;
//   - on the simulated device with line timing at 115200 baud 8N1, achieved
//     transmit throughput as a ratio to the line rate.
// Usage: serial_bench [receive megabytes] [latency samples] [transmit bytes]
#include "ControlHarness.h"

#include "oleaut/OleAuto.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace serialctltest;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

struct Pty {
    int master { -1 };
    int slave { -1 };
    std::string path;

    Pty()
    {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return;
        path = ttyname(slave);
        termios t {};
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    ~Pty()
    {
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
    }
};

void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= size_t(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return;
        }
    }
}

std::string Payload(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char('A' + i % 23);
    return bytes;
}

// A plain read loop on a pty slave: the baseline of the receive path.
double PlainReadSeconds(size_t total)
{
    Pty pty;
    std::string payload = Payload(total);
    auto started = Clock::now();
    std::thread writer([&] { WriteAll(pty.master, payload.data(), payload.size()); });
    std::vector<char> buffer(65536);
    size_t got = 0;
    while (got < total) {
        ssize_t n = read(pty.slave, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        got += size_t(n);
    }
    double seconds = Seconds(Clock::now() - started);
    writer.join();
    return got == total ? seconds : -1;
}

// The control on a pty slave, the container reading on each PortEvent.
double ControlReadSeconds(size_t total)
{
    Pty pty;
    CeMapSerialDevice(u"COM14:", pty.path.c_str());
    EventSink sink;
    Embedded control;
    if (!control.ok() || !control.Connect(sink))
        return -1;
    size_t got = 0;
    sink.onEvent = [&] {
        VARIANT v {};
        if (control->get_ReadData(&v) == S_OK && v.vt == VT_BSTR)
            got += SysStringLen(v.bstrVal);
        VariantClear(&v);
    };
    if (control->put_PortNumber(14) != S_OK)
        return -1;
    control->put_ReceiveNotifyLevel(1);
    if (control->put_Opened(VARIANT_TRUE) != S_OK)
        return -1;
    std::string payload = Payload(total);
    auto started = Clock::now();
    std::thread writer([&] { WriteAll(pty.master, payload.data(), payload.size()); });
    control.PumpUntil([&] { return got >= total; }, 60000);
    double seconds = Seconds(Clock::now() - started);
    writer.join();
    control->put_Opened(VARIANT_FALSE);
    control.Release();
    CeMapSerialDevice(u"COM14:", nullptr);
    return got == total ? seconds : -1;
}

// Microseconds from a byte written on the far end to PortEvent in the container.
std::vector<double> EventLatencies(int samples)
{
    Pty pty;
    CeMapSerialDevice(u"COM15:", pty.path.c_str());
    EventSink sink;
    Embedded control;
    std::vector<double> micros;
    if (!control.ok() || !control.Connect(sink))
        return micros;
    sink.onEvent = [&] {
        VARIANT v {};
        control->get_ReadData(&v);
        VariantClear(&v);
    };
    control->put_PortNumber(15);
    control->put_ReceiveNotifyLevel(1);
    if (control->put_Opened(VARIANT_TRUE) != S_OK)
        return micros;
    for (int i = 0; i < samples; ++i) {
        int before = sink.events;
        char byte = char('a' + i % 26);
        auto sent = Clock::now();
        WriteAll(pty.master, &byte, 1);
        if (!control.PumpUntil([&] { return sink.events > before; }, 2000))
            break;
        micros.push_back(Seconds(Clock::now() - sent) * 1e6);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    control->put_Opened(VARIANT_FALSE);
    control.Release();
    CeMapSerialDevice(u"COM15:", nullptr);
    return micros;
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

HRESULT WriteText(Embedded& control, const std::string& bytes)
{
    std::u16string text(bytes.begin(), bytes.end());
    VARIANT v {};
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
    HRESULT hr = control->put_WriteData(&v);
    VariantClear(&v);
    return hr;
}

// Bytes per second the transmit pump moves to a pty; -1 when it stalls.
double PumpBytesPerSecondOnPty(size_t total, size_t* arrived)
{
    Pty pty;
    CeMapSerialDevice(u"COM16:", pty.path.c_str());
    Embedded control;
    *arrived = 0;
    if (!control.ok())
        return -1;
    control->put_PortNumber(16);
    if (control->put_Opened(VARIANT_TRUE) != S_OK)
        return -1;
    std::string payload = Payload(total);
    auto started = Clock::now();
    WriteText(control, payload);
    std::vector<char> buffer(65536);
    auto deadline = started + std::chrono::seconds(10);
    Clock::time_point last = started;
    while (*arrived < total && Clock::now() < deadline) {
        pollfd p { pty.master, POLLIN, 0 };
        if (poll(&p, 1, 100) > 0) {
            ssize_t n = read(pty.master, buffer.data(), buffer.size());
            if (n > 0) {
                *arrived += size_t(n);
                last = Clock::now();
            }
        }
        // A stall of a second ends the measurement.
        if (Clock::now() - last > std::chrono::seconds(1))
            break;
    }
    double seconds = Seconds(last - started);
    control->put_Opened(VARIANT_FALSE);
    control.Release();
    CeMapSerialDevice(u"COM16:", nullptr);
    if (*arrived < total || seconds <= 0)
        return -1;
    return double(total) / seconds;
}

// Achieved transmit throughput on the timed simulated device, as a ratio to the line rate.
double PumpRatioOnTimedLine(size_t total, double* seconds)
{
    auto device = ce::SimulateSerialDevice(u"COM13:", { .loopback = false, .timing = true });
    Embedded control;
    *seconds = -1;
    if (!control.ok())
        return -1;
    control->put_PortNumber(13);
    BSTR format = SysAllocString(u"115200,n,8,1");
    control->put_LineFormat(format);
    SysFreeString(format);
    if (control->put_Opened(VARIANT_TRUE) != S_OK)
        return -1;
    std::string payload = Payload(total);
    auto started = Clock::now();
    WriteText(control, payload);
    auto deadline = started + std::chrono::seconds(30);
    // The send queue empty and nothing left on the line; polled gently so the
    // check does not compete with the pump for the device.
    while (Clock::now() < deadline) {
        LONG pending = -1;
        control->get_PendingSendCount(&pending);
        if (pending == 0 && device->state().outQueue == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    *seconds = Seconds(Clock::now() - started);
    bool complete = device->written() == payload;
    control->put_Opened(VARIANT_FALSE);
    control.Release();
    ce::RegisterSimulatedDevice(u"COM13:", nullptr);
    if (!complete)
        return -1;
    // 8N1: start + 8 data + stop = 10 bits per byte.
    double lineSeconds = double(total) * 10.0 / 115200.0;
    return lineSeconds / *seconds;
}

} // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 4;
    int samples = argc > 2 ? std::atoi(argv[2]) : 500;
    size_t transmit = argc > 3 ? size_t(std::atoi(argv[3])) : 20000;
    size_t total = megabytes * 1024 * 1024;
    if (const char* kb = std::getenv("SERIAL_BENCH_KB"))
        total = size_t(std::atoi(kb)) * 1024;
    if (!RegisterDeliverable()) {
        std::fprintf(stderr, "serial_bench: cannot load %s\n", SERIALCTL_LIBRARY_PATH);
        return 1;
    }

    // Best of three for each side, so a busy machine disturbs the ratio less.
    auto best = [](double (*run)(size_t), size_t bytes) {
        double fastest = -1;
        for (int i = 0; i < 3; ++i) {
            double t = run(bytes);
            if (t > 0 && (fastest < 0 || t < fastest))
                fastest = t;
        }
        return fastest;
    };
    double plain = best(PlainReadSeconds, total);
    double viaControl = best(ControlReadSeconds, total);
    std::printf("receive, %zu MiB through a pty:\n", megabytes);
    std::printf("  plain read loop          %8.1f MB/s\n", plain > 0 ? total / plain / 1e6 : -1.0);
    std::printf("  control, read per event  %8.1f MB/s\n", viaControl > 0 ? total / viaControl / 1e6 : -1.0);
    if (plain > 0 && viaControl > 0)
        std::printf("  ratio control / plain    %8.3f\n", plain / viaControl);

    std::vector<double> micros = EventLatencies(samples);
    std::printf("latency, byte on the far end to PortEvent (%zu samples):\n", micros.size());
    std::printf("  p50 %8.1f us   p99 %8.1f us\n", Percentile(micros, 0.50), Percentile(micros, 0.99));

    size_t arrived = 0;
    double rate = PumpBytesPerSecondOnPty(transmit, &arrived);
    if (rate > 0)
        std::printf("transmit pump on a pty: %zu bytes at %.0f bytes/s\n", transmit, rate);
    else
        std::printf("transmit pump on a pty: stalled after %zu of %zu bytes\n", arrived, transmit);

    size_t timed = 5000;
    double seconds = 0;
    double ratio = -1;
    for (int i = 0; i < 3; ++i) {
        double t = 0;
        double r = PumpRatioOnTimedLine(timed, &t);
        if (r > ratio) {
            ratio = r;
            seconds = t;
        }
    }
    std::printf("transmit pump, simulated line with timing at 115200 8N1 (best of 3): %zu bytes in %.3f s\n", timed,
        seconds);
    std::printf("  ratio to line rate       %8.3f (aim: at least 0.95)\n", ratio);
    return 0;
}
