// The serial control as a container drives it, against baselines measured in
// the same program, with the repetitions interleaved (A, B, C, D, A, B, ...)
// so that a change in the machine's load reaches every side alike. Each
// figure is reported as min / median / max over the repetitions, ratios
// being taken within one repetition.
//
//   receive    4 MiB written into a pty master, read from its slave by
//              - a plain poll + read loop in raw mode (the baseline),
//              - the same loop in the marked mode (INPCK | PARMRK),
//              - pyserial (/usr/bin/python3), reading what has arrived on
//                each wake-up,
//              - the control, ReceiveNotifyLevel 1, ReadData on each PortEvent;
//              all four on the same pty in each repetition, in orders
//              that balance over four repetitions which one runs first
//              and which one runs after which.
//   latency    a byte written on the master to: the poll loop's read
//              returning (raw, marked), pyserial's read returning, the
//              control's PortEvent handler running.
//   pump       the one-byte transmit pump on the simulated line with timing,
//              8N1 at 115200, 230400, 460800 and 921600 baud, as a ratio of
//              the line's own time for the bytes to the time taken.
//   write      WriteData of 1, 16 and 100 MiB (a byte array) on a simulated
//              device without timing: time inside the put, and from the put
//              to the last byte written to the device.
// The machine's thread wake-up round trip is printed at the start and the
// end, to tell runs on a quiet machine from runs on a busy one.
//
// Usage: serial_bench [repetitions (8; a multiple of 4 balances the receive
// orders)] [receive MiB] [latency samples]
// SERIAL_BENCH_ONLY=receive,latency,pump,write picks sections;
// SERIAL_BENCH_WRITE_MIB=1,16,100 the write sizes.
#include "ControlHarness.h"

#include "oleaut/OleAuto.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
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

int64_t MonotonicNs()
{
    // steady_clock is CLOCK_MONOTONIC, the clock Python's monotonic_ns reads.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Stats {
    double min { 0 };
    double median { 0 };
    double max { 0 };
};

Stats Summary(std::vector<double> values)
{
    Stats s;
    if (values.empty())
        return { -1, -1, -1 };
    std::sort(values.begin(), values.end());
    s.min = values.front();
    s.max = values.back();
    size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return s;
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

void PrintRow(const char* label, const std::vector<double>& values, const char* unit, int decimals = 1)
{
    Stats s = Summary(values);
    std::printf("  %-34s %10.*f %10.*f %10.*f  %s\n", label, decimals, s.min, decimals, s.median, decimals, s.max,
        unit);
}

void PrintHeader(const char* title)
{
    std::printf("%s\n  %-34s %10s %10s %10s\n", title, "", "min", "median", "max");
}

struct Pty {
    int master { -1 };
    int slave { -1 };
    std::string path;

    Pty()
    {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            std::perror("openpty");
            std::exit(1);
        }
        path = name;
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
        ::close(master);
        ::close(slave);
    }
};

void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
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

// Opens the slave of `pty` as a plain reader in raw mode, or in the marked
// mode the backend uses when parity errors must be seen in the data.
int OpenReader(const Pty& pty, bool marked)
{
    int fd = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::perror("open pty slave");
        std::exit(1);
    }
    termios t {};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    if (marked)
        t.c_iflag |= INPCK | PARMRK;
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIOFLUSH);
    return fd;
}

// ---------------------------------------------------------------------------
// Receive.

double LoopReceiveSeconds(const Pty& pty, const std::string& payload, bool marked)
{
    int fd = OpenReader(pty, marked);
    std::vector<char> buffer(65536);
    size_t got = 0;
    auto started = Clock::now();
    std::thread writer([&] { WriteAll(pty.master, payload.data(), payload.size()); });
    while (got < payload.size()) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 5000) <= 0)
            break;
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0)
            got += size_t(n);
        else if (n < 0 && errno != EAGAIN)
            break;
    }
    double seconds = Seconds(Clock::now() - started);
    writer.join();
    ::close(fd);
    return got == payload.size() ? seconds : -1;
}

// The Python side: "receive <path> <bytes>" reads what has arrived on each
// wake-up until all bytes are in; "latency <path> <samples>" reads one byte
// at a time and reports when each read returned. Each prints "ready" once
// the port is open.
const char* kPythonScript = R"(
import sys, time, serial
mode, path, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
s = serial.Serial(path, 115200, timeout=None)
out = sys.stdout
out.write("ready\n"); out.flush()
if mode == "receive":
    got = 0
    while got < n:
        got += len(s.read(s.in_waiting or 1))
    out.write("done %d\n" % got); out.flush()
else:
    for i in range(n):
        s.read(1)
        out.write("%d\n" % time.monotonic_ns()); out.flush()
s.close()
)";

struct Python {
    FILE* out { nullptr };

    Python(const char* mode, const std::string& path, size_t n)
    {
        std::string command = "/usr/bin/python3 -c '" + std::string(kPythonScript) + "' " + mode + " " + path + " "
            + std::to_string(n);
        out = popen(command.c_str(), "r");
    }
    ~Python()
    {
        if (out)
            pclose(out);
    }
    std::string Line()
    {
        char line[128];
        if (!out || !std::fgets(line, sizeof line, out))
            return {};
        return line;
    }
};

double PythonReceiveSeconds(const Pty& pty, const std::string& payload)
{
    tcflush(pty.slave, TCIOFLUSH);
    Python py("receive", pty.path, payload.size());
    if (py.Line() != "ready\n")
        return -1;
    auto started = Clock::now();
    std::thread writer([&] { WriteAll(pty.master, payload.data(), payload.size()); });
    std::string done = py.Line();
    double seconds = Seconds(Clock::now() - started);
    writer.join();
    return done == "done " + std::to_string(payload.size()) + "\n" ? seconds : -1;
}

// The control on the pty, the container reading on each PortEvent.
struct ControlOnPty {
    EventSink sink;
    Embedded control;
    bool open { false };

    explicit ControlOnPty(const Pty& pty)
    {
        tcflush(pty.slave, TCIOFLUSH);
        // Without the mapping the name would reach a real port: no mapping, no run.
        if (!CeMapSerialDevice(u"COM14:", pty.path.c_str()) || !control.ok() || !control.Connect(sink))
            return;
        if (control->put_PortNumber(14) != S_OK || control->put_ReceiveNotifyLevel(1) != S_OK)
            return;
        open = control->put_Opened(VARIANT_TRUE) == S_OK;
    }
    ~ControlOnPty()
    {
        if (open)
            control->put_Opened(VARIANT_FALSE);
        control.Release();
        CeMapSerialDevice(u"COM14:", nullptr);
    }
};

size_t ReadAll(Embedded& control)
{
    VARIANT v {};
    size_t n = 0;
    if (control->get_ReadData(&v) == S_OK && v.vt == VT_BSTR)
        n = SysStringLen(v.bstrVal);
    VariantClear(&v);
    return n;
}

double ControlReceiveSeconds(const Pty& pty, const std::string& payload)
{
    ControlOnPty c(pty);
    if (!c.open)
        return -1;
    size_t got = 0;
    c.sink.onEvent = [&] { got += ReadAll(c.control); };
    auto started = Clock::now();
    std::thread writer([&] { WriteAll(pty.master, payload.data(), payload.size()); });
    c.control.PumpUntil([&] { return got >= payload.size(); }, 60000);
    double seconds = Seconds(Clock::now() - started);
    writer.join();
    return got == payload.size() ? seconds : -1;
}

void ReceiveSection(int repetitions, size_t megabytes)
{
    std::string payload = Payload(megabytes << 20);
    std::map<std::string, std::vector<double>> rate, ratio;
    const char* names[] = { "raw poll + read", "marked poll + read", "pyserial", "control" };
    for (int r = 0; r < repetitions; ++r) {
        Pty pty;
        const std::function<double()> readers[4] = {
            [&] { return LoopReceiveSeconds(pty, payload, false); },
            [&] { return LoopReceiveSeconds(pty, payload, true); },
            [&] { return PythonReceiveSeconds(pty, payload); },
            [&] { return ControlReceiveSeconds(pty, payload); },
        };
        // The order of the readers is a row of a balanced Latin square: over
        // four repetitions each reader runs once in each place and once
        // right after each of the others, since what ran just before on the
        // pty (Python's start-up and exit, a fresh pty) moves the figures.
        static constexpr int kOrder[4][4] = { { 0, 1, 3, 2 }, { 1, 2, 0, 3 }, { 2, 3, 1, 0 }, { 3, 0, 2, 1 } };
        double t[4];
        for (int reader : kOrder[r % 4])
            t[reader] = readers[reader]();
        for (int i = 0; i < 4; ++i) {
            if (t[i] <= 0) {
                std::printf("  repetition %d: %s failed\n", r + 1, names[i]);
                continue;
            }
            rate[names[i]].push_back(double(payload.size()) / t[i] / 1e6);
            if (t[0] > 0)
                ratio[names[i]].push_back(t[0] / t[i]);
        }
    }
    char title[128];
    std::snprintf(title, sizeof title, "receive, %zu MiB through one pty, %d repetitions:", megabytes, repetitions);
    PrintHeader(title);
    for (const char* name : names)
        PrintRow(name, rate[name], "MB/s");
    for (const char* name : std::vector<const char*>(names + 1, names + 4)) {
        std::string label = std::string(name) + " / raw";
        PrintRow(label.c_str(), ratio[name], "ratio", 3);
    }
    Stats control = Summary(ratio["control"]);
    std::vector<double> overPython;
    for (size_t i = 0; i < std::min(rate["control"].size(), rate["pyserial"].size()); ++i)
        overPython.push_back(rate["control"][i] / rate["pyserial"][i]);
    PrintRow("control / pyserial", overPython, "ratio", 3);
    std::printf("  aim: control / raw >= 0.8 (median %.3f), ahead of pyserial (median %.3f)\n", control.median,
        Summary(overPython).median);
}

// ---------------------------------------------------------------------------
// Latency: microseconds from a byte written on the master to the reader.

std::vector<double> LoopLatencies(const Pty& pty, int samples, bool marked)
{
    int fd = OpenReader(pty, marked);
    std::atomic<int> ready { -1 };
    std::atomic<int> done { -1 };
    std::atomic<int64_t> sentAt { 0 };
    std::vector<double> micros(size_t(samples), -1);
    // The threads hand over through blocking waits, as the other readers'
    // sides do (a pipe, the message queue), so no spinning thread competes
    // with the reader for a core.
    std::thread reader([&] {
        for (int i = 0; i < samples; ++i) {
            ready = i;
            ready.notify_one();
            pollfd p { fd, POLLIN, 0 };
            bool ok = ::poll(&p, 1, 2000) > 0;
            char c;
            ok = ok && ::read(fd, &c, 1) == 1;
            if (ok)
                micros[size_t(i)] = double(MonotonicNs() - sentAt.load()) / 1000.0;
            done = ok ? i : samples;
            done.notify_one();
            if (!ok)
                break;
        }
    });
    for (int i = 0; i < samples; ++i) {
        for (int seen = ready.load(); seen != i; seen = ready.load())
            ready.wait(seen);
        // Give the reader time to block in poll before the byte goes out.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        sentAt = MonotonicNs();
        WriteAll(pty.master, "x", 1);
        int seen = done.load();
        for (; seen != i && seen != samples; seen = done.load())
            done.wait(seen);
        if (seen != i)
            break;
    }
    reader.join();
    ::close(fd);
    micros.erase(std::remove(micros.begin(), micros.end(), -1.0), micros.end());
    return micros;
}

std::vector<double> PythonLatencies(const Pty& pty, int samples)
{
    std::vector<double> micros;
    tcflush(pty.slave, TCIOFLUSH);
    Python py("latency", pty.path, size_t(samples));
    if (py.Line() != "ready\n")
        return micros;
    for (int i = 0; i < samples; ++i) {
        // Python is blocked in its read again well before this.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        int64_t sent = MonotonicNs();
        WriteAll(pty.master, "x", 1);
        std::string line = py.Line();
        if (line.empty())
            break;
        micros.push_back(double(std::stoll(line) - sent) / 1000.0);
    }
    return micros;
}

// As the loop is measured: another thread writes the byte, 300 us after
// the window's thread went back to waiting for messages, so the reader and
// the window's thread are both asleep when it comes.
std::vector<double> ControlLatencies(const Pty& pty, int samples)
{
    std::vector<double> micros;
    ControlOnPty c(pty);
    if (!c.open)
        return micros;
    std::atomic<int> armed { -1 };
    std::atomic<bool> stop { false };
    std::atomic<int64_t> sentAt { 0 };
    int64_t handled = 0;
    c.sink.onEvent = [&] {
        handled = MonotonicNs();
        ReadAll(c.control);
    };
    std::thread writer([&] {
        for (int i = 0; i < samples && !stop; ++i) {
            for (int seen = armed.load(); seen != i && !stop; seen = armed.load())
                armed.wait(seen);
            if (stop)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            sentAt = MonotonicNs();
            WriteAll(pty.master, "x", 1);
        }
    });
    for (int i = 0; i < samples; ++i) {
        int before = c.sink.events;
        c.control.Pump(0);
        armed = i;
        armed.notify_one();
        if (!c.control.PumpUntil([&] { return c.sink.events > before; }, 2000))
            break;
        micros.push_back(double(handled - sentAt.load()) / 1000.0);
    }
    stop = true;
    armed = samples;
    armed.notify_one();
    writer.join();
    return micros;
}

void LatencySection(int repetitions, int samples)
{
    const char* names[] = { "raw poll + read", "marked poll + read", "pyserial", "control PortEvent" };
    std::map<std::string, std::vector<double>> p50, p99, r50, r99;
    for (int r = 0; r < repetitions; ++r) {
        Pty pty;
        std::vector<double> all[4] = {
            LoopLatencies(pty, samples, false),
            LoopLatencies(pty, samples, true),
            PythonLatencies(pty, samples),
            ControlLatencies(pty, samples),
        };
        double raw50 = Percentile(all[0], 0.5), raw99 = Percentile(all[0], 0.99);
        for (int i = 0; i < 4; ++i) {
            if (all[i].size() < size_t(samples)) {
                std::printf("  repetition %d: %s got %zu of %d samples\n", r + 1, names[i], all[i].size(), samples);
                if (all[i].empty())
                    continue;
            }
            double a = Percentile(all[i], 0.5), b = Percentile(all[i], 0.99);
            p50[names[i]].push_back(a);
            p99[names[i]].push_back(b);
            r50[names[i]].push_back(a / raw50);
            r99[names[i]].push_back(b / raw99);
        }
    }
    char title[160];
    std::snprintf(title, sizeof title, "latency, byte on the master to the reader, %d samples x %d repetitions:",
        samples, repetitions);
    PrintHeader(title);
    for (const char* name : names) {
        PrintRow((std::string(name) + " p50").c_str(), p50[name], "us");
        PrintRow((std::string(name) + " p99").c_str(), p99[name], "us");
    }
    for (const char* name : std::vector<const char*>(names + 1, names + 4)) {
        PrintRow((std::string(name) + " p50 / raw p50").c_str(), r50[name], "ratio", 2);
        PrintRow((std::string(name) + " p99 / raw p99").c_str(), r99[name], "ratio", 2);
    }
    std::printf("  aim: PortEvent p50 <= 1.2x raw (median %.2f), p99 <= 1.5x raw (median %.2f)\n",
        Summary(r50["control PortEvent"]).median, Summary(r99["control PortEvent"]).median);
}

// ---------------------------------------------------------------------------
// Transmit pump on the timed simulated line.

HRESULT WriteArray(Embedded& control, const std::string& bytes)
{
    VARIANT v {};
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, ULONG(bytes.size()));
    if (!v.parray)
        return E_OUTOFMEMORY;
    BYTE* data = nullptr;
    SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data));
    std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(v.parray);
    HRESULT hr = control->put_WriteData(&v);
    VariantClear(&v);
    return hr;
}

// The line's time for the bytes over the time the pump took; -1 on failure.
double PumpRatio(int baud, double lineSeconds)
{
    auto device = ce::SimulateSerialDevice(u"COM13:", { .loopback = false, .timing = true });
    if (!device)
        return -1;
    Embedded control;
    if (!control.ok() || control->put_PortNumber(13) != S_OK)
        return -1;
    std::u16string format = u"";
    for (char c : std::to_string(baud) + ",n,8,1")
        format.push_back(char16_t(c));
    BSTR text = SysAllocString(format.c_str());
    control->put_LineFormat(text);
    SysFreeString(text);
    double ratio = -1;
    if (control->put_Opened(VARIANT_TRUE) == S_OK) {
        size_t total = size_t(lineSeconds * baud / 10);
        std::string payload = Payload(total);
        auto started = Clock::now();
        WriteArray(control, payload);
        auto deadline = started + std::chrono::seconds(30);
        // Done when the send queue is empty and the last byte is in the
        // shifter; its frame is added below. Polled gently so the check does
        // not compete with the pump.
        while (Clock::now() < deadline) {
            LONG pending = -1;
            control->get_PendingSendCount(&pending);
            if (pending == 0 && device->state().outQueue == 0)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        double frame = 10.0 / baud;
        double seconds = Seconds(Clock::now() - started) + frame;
        if (device->written() == payload)
            ratio = double(total) * frame / seconds;
        control->put_Opened(VARIANT_FALSE);
    }
    control.Release();
    ce::RegisterSimulatedDevice(u"COM13:", nullptr);
    return ratio;
}

void PumpSection(int repetitions)
{
    const int bauds[] = { 115200, 230400, 460800, 921600 };
    std::map<int, std::vector<double>> ratios;
    for (int r = 0; r < repetitions; ++r) {
        for (int baud : bauds) {
            double ratio = PumpRatio(baud, 0.3);
            if (ratio > 0)
                ratios[baud].push_back(ratio);
            else
                std::printf("  repetition %d: pump at %d failed\n", r + 1, baud);
        }
    }
    char title[128];
    std::snprintf(title, sizeof title,
        "transmit pump, simulated line with timing, 8N1, 0.3 s of line time, %d repetitions:", repetitions);
    PrintHeader(title);
    for (int baud : bauds)
        PrintRow((std::to_string(baud) + " baud, ratio to line rate").c_str(), ratios[baud], "ratio", 3);
    std::printf("  aim: >= 0.98 at 115200 (median %.3f), >= 0.9 at 230400 (median %.3f)\n",
        Summary(ratios[115200]).median, Summary(ratios[230400]).median);
}

// ---------------------------------------------------------------------------
// Large writes.

struct WriteTimes {
    double put { -1 };
    double drain { -1 };
    double copy { -1 };
};

WriteTimes TimeWrite(size_t bytes)
{
    WriteTimes times;
    std::string payload = Payload(bytes);
    {
        // A plain copy of the same bytes into fresh memory: the yardstick of the put.
        auto started = Clock::now();
        auto* copy = static_cast<char*>(std::malloc(bytes));
        std::memcpy(copy, payload.data(), bytes);
        times.copy = Seconds(Clock::now() - started);
        volatile char sink = copy[bytes / 2];
        (void)sink;
        std::free(copy);
    }
    auto device = ce::SimulateSerialDevice(u"COM11:", {});
    if (!device)
        return times;
    Embedded control;
    if (!control.ok() || control->put_PortNumber(11) != S_OK || control->put_Opened(VARIANT_TRUE) != S_OK) {
        ce::RegisterSimulatedDevice(u"COM11:", nullptr);
        return times;
    }
    VARIANT v {};
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, ULONG(bytes));
    BYTE* data = nullptr;
    SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data));
    std::memcpy(data, payload.data(), bytes);
    SafeArrayUnaccessData(v.parray);

    auto started = Clock::now();
    HRESULT hr = control->put_WriteData(&v);
    auto put = Clock::now();
    VariantClear(&v);
    if (hr == S_OK) {
        auto deadline = put + std::chrono::seconds(600);
        for (;;) {
            LONG pending = -1;
            control->get_PendingSendCount(&pending);
            if (pending == 0 || Clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        auto drained = Clock::now();
        times.put = Seconds(put - started);
        if (device->takeWritten() == payload)
            times.drain = Seconds(drained - put);
    }
    control->put_Opened(VARIANT_FALSE);
    control.Release();
    ce::RegisterSimulatedDevice(u"COM11:", nullptr);
    return times;
}

void WriteSection(int repetitions, const std::vector<size_t>& sizes)
{
    std::map<size_t, std::vector<double>> put, drain, copy, perByte;
    for (int r = 0; r < repetitions; ++r) {
        for (size_t mib : sizes) {
            WriteTimes t = TimeWrite(mib << 20);
            if (t.put < 0 || t.drain < 0) {
                std::printf("  repetition %d: WriteData of %zu MiB failed\n", r + 1, mib);
                continue;
            }
            put[mib].push_back(t.put * 1e3);
            drain[mib].push_back(t.drain);
            copy[mib].push_back(t.copy * 1e3);
            perByte[mib].push_back(t.drain / double(mib << 20) * 1e9);
        }
    }
    char title[128];
    std::snprintf(title, sizeof title, "WriteData of a byte array, simulated device without timing, %d repetitions:",
        repetitions);
    PrintHeader(title);
    for (size_t mib : sizes) {
        std::string m = std::to_string(mib) + " MiB";
        PrintRow((m + ": put").c_str(), put[mib], "ms", 2);
        PrintRow((m + ": copy of as many bytes").c_str(), copy[mib], "ms", 2);
        PrintRow((m + ": put to drained").c_str(), drain[mib], "s", 3);
        PrintRow((m + ": drain per byte").c_str(), perByte[mib], "ns", 0);
    }
    if (put.count(1) && put.count(16)) {
        std::printf("  aim: 16 MiB / 1 MiB within 20x: put %.1fx, drain %.1fx (medians)\n",
            Summary(put[16]).median / Summary(put[1]).median, Summary(drain[16]).median / Summary(drain[1]).median);
    }
}

// The machine's cost of waking a thread on another core: the median round
// trip of a byte handed back and forth between two threads through pipes.
// Every receive figure is a chain of such wake-ups (writer, kernel worker,
// reader, window thread), so the ratios are only comparable between runs
// whose round trips are alike; on a virtual machine it can change several
// times over within minutes.
double WakeRoundTripMicros()
{
    int there[2] = { -1, -1 }, back[2] = { -1, -1 };
    if (pipe(there) != 0 || pipe(back) != 0) {
        for (int fd : { there[0], there[1] })
            if (fd >= 0)
                ::close(fd);
        return -1;
    }
    constexpr int kTrips = 2000;
    std::thread echo([&] {
        char c;
        for (int i = 0; i < kTrips; ++i)
            if (::read(there[0], &c, 1) != 1 || ::write(back[1], &c, 1) != 1)
                break;
    });
    std::vector<double> trips;
    trips.reserve(kTrips);
    for (int i = 0; i < kTrips; ++i) {
        char c = 'x';
        auto started = Clock::now();
        if (::write(there[1], &c, 1) != 1 || ::read(back[0], &c, 1) != 1)
            break;
        trips.push_back(Seconds(Clock::now() - started) * 1e6);
    }
    // Closing the way there ends the echo's read, should the loop have
    // stopped short.
    ::close(there[1]);
    echo.join();
    for (int fd : { there[0], back[0], back[1] })
        ::close(fd);
    return Summary(trips).median;
}

bool Wanted(const char* section)
{
    const char* only = std::getenv("SERIAL_BENCH_ONLY");
    return !only || std::strstr(only, section) != nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    size_t megabytes = argc > 2 ? size_t(std::max(1, std::atoi(argv[2]))) : 4;
    int samples = argc > 3 ? std::max(10, std::atoi(argv[3])) : 300;
    std::vector<size_t> writeSizes { 1, 16, 100 };
    if (const char* sizes = std::getenv("SERIAL_BENCH_WRITE_MIB")) {
        writeSizes.clear();
        std::stringstream list(sizes);
        for (std::string item; std::getline(list, item, ',');)
            if (int n = std::atoi(item.c_str()); n > 0)
                writeSizes.push_back(size_t(n));
    }
    if (!RegisterDeliverable()) {
        std::fprintf(stderr, "serial_bench: cannot load %s\n", SERIALCTL_LIBRARY_PATH);
        return 1;
    }
    std::printf("load average at start: ");
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, f))
            std::printf("%s", line);
        std::fclose(f);
    }
    std::printf("thread wake-up round trip at start: %.1f us (median)\n", WakeRoundTripMicros());
    if (Wanted("receive"))
        ReceiveSection(repetitions, megabytes);
    if (Wanted("latency"))
        LatencySection(repetitions, samples);
    if (Wanted("pump"))
        PumpSection(repetitions);
    if (Wanted("write"))
        WriteSection(std::max(1, repetitions / 2), writeSizes);
    std::printf("thread wake-up round trip at end: %.1f us (median)\n", WakeRoundTripMicros());
    return 0;
}
