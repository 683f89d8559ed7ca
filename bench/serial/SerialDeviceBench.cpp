// Receive path of the tty backend against a plain poll + read loop on the
// same kind of pseudo-terminal, in the same run:
//   - throughput (bytes per second) and reader CPU time per byte of
//     WaitCommEvent + ClearCommError + ReadFile, and of poll + read;
//   - wake-up latency (p50, p99) from a write on the master to the waiter
//     returning, for both.
// Usage: serial_device_bench [megabytes] [latency samples]
#include "serial/Serial.h"
#include "serial/SimulatedDevice.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The clock covers the calling thread alone, so the CPU the writer thread burns stays out of the
// reader's figure. Both readings of a pair have to come from the same thread. Seconds and
// nanoseconds are joined into one value: 2 s and 500,000,000 ns give 2.5.
double ThreadCpu()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Pty {
    int master { -1 };
    int slave { -1 };
    std::string path;

    // Ends the process when no pseudo-terminal is to be had, so the code using a Pty can rely on
    // both descriptors and the path being valid. The receive functions open the slave a second
    // time through path; the descriptor held here is just for set-up and for keeping that side
    // open.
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
        // Raw mode matters for the payload: it is letters with no newline, which a slave in line
        // mode would hold back, so poll would never report it. Echo would also send the bytes back
        // to the master.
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
        // A terminal may accept part of a buffer. If 1000 of 4096 bytes go out, data moves on by
        // 1000 and the next call offers the remaining 3096.
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        data += n;
        size -= size_t(n);
    }
}

// Feeds `total` bytes into the master in chunks from another thread.
std::thread StartWriter(int master, size_t total)
{
    // Captures by value, because StartWriter returns while the thread is still running. The
    // descriptor itself is shared, so the caller has to join before its Pty is destroyed.
    return std::thread([master, total] {
        std::vector<char> chunk(4096);
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = char('a' + i % 26);
        size_t sent = 0;
        while (sent < total) {
            // The last chunk is cut to fit: a total of 10,000 goes out as 4096, 4096 and 1808. The
            // readers count on getting exactly total bytes to end their loops.
            size_t n = std::min(chunk.size(), total - sent);
            WriteAll(master, chunk.data(), n);
            sent += n;
        }
    });
}

struct Throughput {
    double seconds { 0 };
    double cpu { 0 };
    // Bytes really received. This is below the requested total when a wait or read fails, and the
    // rates divide by this count.
    size_t bytes { 0 };
};

Throughput ReceiveWithCommCalls(size_t total)
{
    Pty pty;
    CeMapSerialDevice(u"COM99:", pty.path.c_str());
    HANDLE h = CreateFile(u"COM99:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "CreateFile failed: %u\n", GetLastError());
        std::exit(1);
    }
    // The mask has to be in place before the first WaitCommEvent, since it selects what that call
    // waits for.
    SetCommMask(h, EV_RXCHAR);
    // With zero timeouts a comm read has no time limit and waits for the full count asked for. The
    // loop below therefore asks for no more than the queue already holds.
    COMMTIMEOUTS zero {};
    SetCommTimeouts(h, &zero);
    SetupComm(h, 65536, 4096);
    std::vector<char> buffer(65536);

    Throughput result;
    // Both clocks start before the writer is created, so the cost of starting the thread is in the
    // figure here and in ReceiveWithPoll alike.
    auto start = Clock::now();
    double cpu = ThreadCpu();
    std::thread writer = StartWriter(pty.master, total);
    while (result.bytes < total) {
        DWORD events = 0;
        if (!WaitCommEvent(h, &events, nullptr))
            break;
        COMSTAT stat {};
        DWORD errors = 0;
        ClearCommError(h, &errors, &stat);
        // Takes what is queued, up to the buffer size: 70,000 queued bytes give a read of 65,536
        // and leave the rest for a later round. An empty queue gives 0, and the loop goes back to
        // waiting.
        DWORD want = std::min<DWORD>(stat.cbInQue, DWORD(buffer.size()));
        DWORD got = 0;
        if (!ReadFile(h, buffer.data(), want, &got, nullptr))
            break;
        result.bytes += got;
    }
    // Read before the join, so waiting for the writer to finish adds nothing to either figure.
    result.cpu = ThreadCpu() - cpu;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    CloseHandle(h);
    CeMapSerialDevice(u"COM99:", nullptr);
    return result;
}

// `marked`: the slave in the mode the backend uses (raw, but with parity
// errors and breaks marked), which sends input through the line
// discipline's slower per-character path.
Throughput ReceiveWithPoll(size_t total, bool marked)
{
    Pty pty;
    // O_NONBLOCK makes a read with nothing to deliver return EAGAIN, which the loop answers by
    // polling again. O_NOCTTY keeps the slave from becoming the controlling terminal of the
    // process.
    int fd = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (marked) {
        termios t {};
        tcgetattr(fd, &t);
        // PARMRK also doubles a genuine 0xFF byte on input. The payload holds only a to z, so the
        // received count still matches total.
        t.c_iflag |= INPCK | PARMRK;
        tcsetattr(fd, TCSANOW, &t);
    }
    std::vector<char> buffer(65536);
    Throughput result;
    auto start = Clock::now();
    double cpu = ThreadCpu();
    std::thread writer = StartWriter(pty.master, total);
    while (result.bytes < total) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, -1) <= 0)
            break;
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0)
            result.bytes += size_t(n);
        else if (n < 0 && errno != EAGAIN)
            break;
    }
    result.cpu = ThreadCpu() - cpu;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    ::close(fd);
    return result;
}

// Both values are in microseconds.
struct Latency {
    double p50 { 0 };
    double p99 { 0 };
};

// The waiter blocks, the main thread writes one byte and notes the time,
// the waiter notes when it returned; repeated `samples` times.
template <class WaitOnce>
Latency MeasureWakeUp(int master, int samples, WaitOnce waitOnce)
{
    std::atomic<int64_t> sentAt { 0 };
    std::atomic<int> round { 0 };
    // Starts at -1 so that the main thread's wait for sample 0 cannot pass before that sample is
    // recorded. After that, done equals i once sample i is stored, which is what lets the next
    // byte go out.
    std::atomic<int> done { -1 };
    std::vector<double> micros;
    micros.reserve(size_t(samples));
    std::thread waiter([&] {
        for (int i = 0; i < samples; ++i) {
            round = i;
            // Has to consume the byte as well as wait for it. A byte left behind would make the
            // next round return at once.
            waitOnce();
            int64_t now = Clock::now().time_since_epoch().count();
            // Dividing by 1000 takes the clock's ticks as nanoseconds: a difference of 45,000
            // becomes 45.0 microseconds.
            micros.push_back((now - sentAt.load()) / 1000.0);
            done = i;
        }
    });
    for (int i = 0; i < samples; ++i) {
        while (round.load() != i)
            std::this_thread::yield();
        // Let the waiter reach its blocking call before the byte goes out.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        // Stored before the write, so the waiter can't wake and subtract the previous round's
        // time. The cost of the write call is thus part of the latency.
        sentAt = Clock::now().time_since_epoch().count();
        WriteAll(master, "x", 1);
        while (done.load() != i)
            std::this_thread::yield();
    }
    waiter.join();
    std::sort(micros.begin(), micros.end());
    Latency l;
    // Indexes into the sorted samples, so at least one is needed. With 2000 samples p50 is element
    // 1000 and p99 is element 1980.
    l.p50 = micros[micros.size() / 2];
    l.p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    return l;
}

Latency WakeUpWithCommCalls(int samples)
{
    Pty pty;
    CeMapSerialDevice(u"COM98:", pty.path.c_str());
    HANDLE h = CreateFile(u"COM98:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    SetCommMask(h, EV_RXCHAR);
    COMMTIMEOUTS zero {};
    SetCommTimeouts(h, &zero);
    Latency l = MeasureWakeUp(pty.master, samples, [h] {
        DWORD events = 0;
        WaitCommEvent(h, &events, nullptr);
        char c;
        DWORD got = 0;
        // Takes the single byte out of the queue so that the next wait has to block again.
        ReadFile(h, &c, 1, &got, nullptr);
    });
    CloseHandle(h);
    CeMapSerialDevice(u"COM98:", nullptr);
    return l;
}

Latency WakeUpWithPoll(int samples)
{
    Pty pty;
    int fd = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    Latency l = MeasureWakeUp(pty.master, samples, [fd] {
        pollfd p { fd, POLLIN, 0 };
        ::poll(&p, 1, -1);
        char c;
        [[maybe_unused]] ssize_t n = ::read(fd, &c, 1);
    });
    ::close(fd);
    return l;
}

// SetCommMask(h, 0) from another thread until the blocked waiter returns.
Latency MaskWakeUp(const char16_t* name, int samples)
{
    HANDLE h = CreateFile(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    std::atomic<int64_t> wokenAt { 0 };
    std::atomic<int> round { 0 };
    std::atomic<int> done { -1 };
    std::vector<double> micros;
    std::thread waiter([&] {
        for (int i = 0; i < samples; ++i) {
            // The main thread cleared the mask in the round before, so it is set again here. This
            // comes before round is published; the other way round, the main thread's clear could
            // be overwritten by this call and the wake-up lost.
            SetCommMask(h, EV_RXCHAR);
            round = i;
            DWORD events = 0;
            WaitCommEvent(h, &events, nullptr);
            micros.push_back((Clock::now().time_since_epoch().count() - wokenAt.load()) / 1000.0);
            done = i;
        }
    });
    for (int i = 0; i < samples; ++i) {
        while (round.load() != i)
            std::this_thread::yield();
        // The waiter may not be inside WaitCommEvent yet when the mask
        // changes (a loaded machine), and a change with nobody waiting wakes
        // nobody: try again after a while, timing from the last attempt.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            wokenAt = Clock::now().time_since_epoch().count();
            SetCommMask(h, 0);
            auto giveUp = Clock::now() + std::chrono::milliseconds(50);
            while (done.load() != i && Clock::now() < giveUp)
                std::this_thread::yield();
            // The wait above ends either on success or after 50 ms, so done is tested again to
            // tell the two apart.
            if (done.load() == i)
                break;
        }
    }
    waiter.join();
    CloseHandle(h);
    std::sort(micros.begin(), micros.end());
    return { micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)] };
}

} // namespace

int main(int argc, char** argv)
{
    size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 64;
    int samples = argc > 2 ? std::atoi(argv[2]) : 2000;
    // Shifting by 20 multiplies by 1,048,576, so the default of 64 gives 67,108,864 bytes.
    size_t total = megabytes << 20;

    Throughput comm = ReceiveWithCommCalls(total);
    Throughput plain = ReceiveWithPoll(total, false);
    Throughput marked = ReceiveWithPoll(total, true);
    // Bytes per second; the printout divides by 1e6, so rates are in decimal megabytes although
    // the amount is given in MiB. 64 MiB in 0.5 s prints as 134.2 MB/s.
    auto rate = [](const Throughput& t) { return t.bytes / t.seconds; };
    // Nanoseconds of reader CPU per byte: 0.1 s spent on 67,108,864 bytes is 1.49.
    auto cpuPerByte = [](const Throughput& t) { return t.cpu / t.bytes * 1e9; };
    std::printf("receive %zu MiB through a pty\n", megabytes);
    std::printf("  WaitCommEvent+ReadFile: %10.1f MB/s  %7.2f ns CPU/byte\n", rate(comm) / 1e6, cpuPerByte(comm));
    std::printf("  poll+read:              %10.1f MB/s  %7.2f ns CPU/byte\n", rate(plain) / 1e6, cpuPerByte(plain));
    std::printf("  poll+read, marked mode: %10.1f MB/s  %7.2f ns CPU/byte\n", rate(marked) / 1e6, cpuPerByte(marked));
    std::printf("  ratio (comm / plain):   throughput %.2f  CPU per byte %.2f\n", rate(comm) / rate(plain),
                cpuPerByte(comm) / cpuPerByte(plain));
    std::printf("  ratio (comm / marked):  throughput %.2f  CPU per byte %.2f\n", rate(comm) / rate(marked),
                cpuPerByte(comm) / cpuPerByte(marked));

    Latency commWake = WakeUpWithCommCalls(samples);
    Latency plainWake = WakeUpWithPoll(samples);
    std::printf("wake-up from a master write, %d samples\n", samples);
    std::printf("  WaitCommEvent: p50 %7.1f us  p99 %7.1f us\n", commWake.p50, commWake.p99);
    std::printf("  poll:          p50 %7.1f us  p99 %7.1f us\n", plainWake.p50, plainWake.p99);
    std::printf("  ratio (comm / plain): p50 %.2f  p99 %.2f\n", commWake.p50 / plainWake.p50, commWake.p99 / plainWake.p99);

    // No byte is written to this terminal; it exists so that the mask change is the one thing that
    // can end the wait. The simulated device below gets the same measurement with no terminal
    // behind it.
    Pty pty;
    CeMapSerialDevice(u"COM97:", pty.path.c_str());
    Latency ttyMask = MaskWakeUp(u"COM97:", samples / 4);
    CeMapSerialDevice(u"COM97:", nullptr);
    CeSimulateSerialDevice(u"COM96:", 0);
    Latency simMask = MaskWakeUp(u"COM96:", samples / 4);
    CeRemoveSimulatedDevice(u"COM96:");
    std::printf("wake-up by SetCommMask(h, 0) from another thread, %d samples\n", samples / 4);
    std::printf("  tty:       p50 %7.1f us  p99 %7.1f us\n", ttyMask.p50, ttyMask.p99);
    std::printf("  simulated: p50 %7.1f us  p99 %7.1f us\n", simMask.p50, simMask.p99);
    return 0;
}
