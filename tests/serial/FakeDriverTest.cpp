// The tty backend against drivers this machine does not have: a fake kernel
// behind the seam plays a UART (modem lines, TIOCMIWAIT, counters, the
// line-status register, tcdrain) on top of a pseudo-terminal that carries
// the data, and every errno of the open table.
#include "SerialTestSupport.h"
#include "serial/TtyKernel.h"
#include "serial/TtyPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asm/termbits.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <future>
#include <linux/serial.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace serialtest;
using namespace std::chrono_literals;

namespace {

int CountEntries(const char* dir)
{
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// The threads of this process. The first thread a process starts may bring
// a runtime thread of its own with it (ThreadSanitizer's background thread),
// so one thread is started and joined before the first count: a baseline
// taken before the port's helpers start must not miss it.
int ThreadCount()
{
    static const bool warmed = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmed;
    return CountEntries("/proc/self/task");
}

// A joined thread has finished running but may still be listed for a
// moment: the kernel wakes the joiner before it removes the task. So the
// count before a case is the lowest seen over 20 ms (a thread of the last
// case that is still leaving is not counted), and the count after it is
// taken once it has come down to the one before, or after two seconds.
int ThreadCountBefore()
{
    int count = ThreadCount();
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(1ms);
        count = std::min(count, ThreadCount());
    }
    return count;
}

int ThreadCountAfterJoins(int expected)
{
    int count = ThreadCount();
    for (int i = 0; i < 2000 && count > expected; ++i) {
        std::this_thread::sleep_for(1ms);
        count = ThreadCount();
    }
    return count;
}

// A UART as the driver would present it. Data goes through the real pty;
// the lines, the counters and the transmitter are the test's.
class FakeUart : public ce::TtyKernel {
public:
    struct Options {
        bool miwait = true;      // the driver has TIOCMIWAIT
        bool counts = true;      // TIOCGICOUNT succeeds
        bool countsMove = true;  // ... and its line counters follow the lines
        bool lsr = false;        // TIOCSERGETLSR succeeds
        int drainMs = 0;         // how long tcdrain blocks (-1: until interrupted)
        unsigned maxRate = 0;    // above it the driver keeps the old rate (0: none)
        tcflag_t lacksSize = 0;  // data bits (CS5...) the driver lacks and keeps the old ones for
    };

    explicit FakeUart(Options options)
        : m_options(options)
    {
    }
    ~FakeUart() override { ::close(m_lineEvent); }

    // The far end changes its lines: `bits` of TIOCM_CTS, _DSR, _CAR, _RNG.
    void setLines(int bits)
    {
        std::lock_guard lock(m_lock);
        int changed = bits ^ m_lines;
        m_lines = bits;
        if (m_options.countsMove) {
            m_counts.cts += (changed & TIOCM_CTS) != 0;
            m_counts.dsr += (changed & TIOCM_DSR) != 0;
            m_counts.dcd += (changed & TIOCM_CAR) != 0;
            m_counts.rng += (changed & TIOCM_RNG) != 0;
        }
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_lineEvent, &one, sizeof one);
    }
    void countBreak()
    {
        std::lock_guard lock(m_lock);
        ++m_counts.brk;
    }
    void countFrameError()
    {
        std::lock_guard lock(m_lock);
        ++m_counts.frame;
    }
    void unplug()
    {
        m_unplugged = true;
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_lineEvent, &one, sizeof one);
    }
    void setTransmitterEmpty(bool empty) { m_temt = empty; }

    std::atomic<int> inMiwait { 0 };
    std::atomic<int> miwaitCalls { 0 };
    std::atomic<int> miwaitInterrupted { 0 };
    std::atomic<int> modemReads { 0 };
    std::atomic<int> drains { 0 };
    std::atomic<int> drainsInterrupted { 0 };
    std::atomic<int> inDrain { 0 };
    std::atomic<int> openFds { 0 };
    std::chrono::steady_clock::time_point drainEnded {};

    // While set, a poll does not see input on the port: the caller acts as
    // a thread that was not scheduled before another one took the bytes.
    std::atomic<bool> hideInput { false };
    std::atomic<int> inPoll { 0 };

    int open(const char* path, int flags) override
    {
        int fd = ce::TtyKernel::open(path, flags);
        if (fd >= 0) {
            ++openFds;
            m_port = fd;
        }
        return fd;
    }
    int poll(pollfd* fds, unsigned long count, int timeoutMs) override
    {
        std::vector<pollfd> copy(fds, fds + count);
        if (hideInput)
            for (pollfd& p : copy)
                if (p.fd == m_port)
                    p.events &= short(~POLLIN);
        ++inPoll;
        int rc = ce::TtyKernel::poll(copy.data(), count, timeoutMs);
        --inPoll;
        for (unsigned long i = 0; i < count; ++i)
            fds[i].revents = copy[i].revents;
        return rc;
    }
    int close(int fd) override
    {
        --openFds;
        return ce::TtyKernel::close(fd);
    }

    int ioctl(int fd, unsigned long request, void* arg) override
    {
        switch (request) {
        case TIOCMGET: {
            ++modemReads;
            if (m_unplugged)
                return fail(EIO);
            std::lock_guard lock(m_lock);
            *static_cast<int*>(arg) = m_lines | TIOCM_DTR | TIOCM_RTS;
            return 0;
        }
        case TIOCMBIS:
        case TIOCMBIC: return 0;
        case TIOCGICOUNT: {
            if (!m_options.counts)
                return fail(EINVAL);
            std::lock_guard lock(m_lock);
            *static_cast<serial_icounter_struct*>(arg) = m_counts;
            return 0;
        }
        case TIOCSERGETLSR:
            if (!m_options.lsr)
                return fail(ENOTTY);
            *static_cast<int*>(arg) = m_temt ? TIOCSER_TEMT : 0;
            return 0;
        case TIOCMIWAIT: return miwait();
        // A UART keeps the frame it is given, where the pseudo-terminal
        // below reports 8 data bits without parity whatever it was given.
        case TCSETS2: {
            // What the driver cannot do it leaves as it was, and answers 0,
            // as the 8250 does with a rate beyond its clock and ftdi_sio
            // with data bits it lacks.
            termios2 asked = *static_cast<termios2*>(arg);
            termios2 old {};
            if (ce::TtyKernel::ioctl(fd, TCGETS2, &old) == 0) {
                std::lock_guard lock(m_lock);
                if (m_frameSet)
                    old.c_cflag = (old.c_cflag & ~kFrameBits) | m_frame;
                if (m_options.maxRate && asked.c_ospeed > m_options.maxRate) {
                    asked.c_cflag = (asked.c_cflag & ~(CBAUD | (CBAUD << IBSHIFT))) |
                        (old.c_cflag & (CBAUD | (CBAUD << IBSHIFT)));
                    asked.c_ispeed = old.c_ispeed;
                    asked.c_ospeed = old.c_ospeed;
                }
                if (m_options.lacksSize && (asked.c_cflag & CSIZE) == m_options.lacksSize)
                    asked.c_cflag = (asked.c_cflag & ~CSIZE) | (old.c_cflag & CSIZE);
            }
            arg = &asked;
            int rc = ce::TtyKernel::ioctl(fd, request, arg);
            if (rc == 0) {
                std::lock_guard lock(m_lock);
                m_frame = static_cast<termios2*>(arg)->c_cflag & kFrameBits;
                m_frameSet = true;
            }
            return rc;
        }
        case TCGETS2: {
            int rc = ce::TtyKernel::ioctl(fd, request, arg);
            std::lock_guard lock(m_lock);
            if (rc == 0 && m_frameSet) {
                auto* t = static_cast<termios2*>(arg);
                t->c_cflag = (t->c_cflag & ~kFrameBits) | m_frame;
            }
            return rc;
        }
        default: return ce::TtyKernel::ioctl(fd, request, arg);
        }
    }

    int tcdrain(int fd) override
    {
        ++drains;
        ++inDrain;
        // poll without descriptors: a sleep that a signal interrupts, as
        // the driver's wait is.
        int rc = ::poll(nullptr, 0, m_options.drainMs);
        int error = errno;
        --inDrain;
        drainEnded = std::chrono::steady_clock::now();
        if (rc < 0) {
            ++drainsInterrupted;
            return fail(error);
        }
        return ce::TtyKernel::tcdrain(fd);
    }

private:
    static constexpr tcflag_t kFrameBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    tcflag_t m_frame { 0 };
    bool m_frameSet { false };

    static int fail(int error)
    {
        errno = error;
        return -1;
    }

    int miwait()
    {
        ++miwaitCalls;
        if (!m_options.miwait)
            return fail(EINVAL);
        if (m_unplugged)
            return fail(EIO);
        ++inMiwait;
        pollfd p { m_lineEvent, POLLIN, 0 };
        int rc = ::poll(&p, 1, -1);
        int error = errno;
        --inMiwait;
        if (rc < 0) {
            ++miwaitInterrupted;
            return fail(error);
        }
        uint64_t value = 0;
        [[maybe_unused]] ssize_t n = ::read(m_lineEvent, &value, sizeof value);
        if (m_unplugged)
            return fail(EIO);
        return 0;
    }

    Options m_options;
    std::atomic<int> m_port { -1 };
    std::mutex m_lock;
    int m_lines { 0 };
    serial_icounter_struct m_counts {};
    int m_lineEvent { eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) };
    std::atomic<bool> m_unplugged { false };
    std::atomic<bool> m_temt { true };
};

template <class F>
bool Within(std::chrono::milliseconds limit, F&& condition)
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct SerialFakeDriver : ::testing::Test {
    void open(FakeUart::Options options)
    {
        threadsBefore = ThreadCountBefore();
        uart = std::make_shared<FakeUart>(options);
        ce::SetTtyKernel(uart);
        pty.mapTo(u"COM32:");
        handle = Open(u"COM32:");
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
        COMMTIMEOUTS zero {};
        ASSERT_TRUE(SetCommTimeouts(handle, &zero));
    }

    void TearDown() override
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        ce::SetTtyKernel(nullptr);
        CeMapSerialDevice(u"COM32:", nullptr);
    }

    // WaitCommEvent on another thread; the future holds its events.
    std::future<DWORD> waitAsync()
    {
        return std::async(std::launch::async, [h = handle] {
            DWORD events = 0;
            if (!WaitCommEvent(h, &events, nullptr))
                return DWORD(0xFFFFFFFF);
            return events;
        });
    }

    Pty pty;
    std::shared_ptr<FakeUart> uart;
    HANDLE handle { INVALID_HANDLE_VALUE };
    int threadsBefore { 0 };
};

// A line change wakes the waiter blocked in TIOCMIWAIT, which wakes
// WaitCommEvent with the lines that changed, whether the driver's counters
// follow the lines or not; while nothing changes nobody samples the lines.
TEST_F(SerialFakeDriver, LineWaiterReportsChangedLines)
{
    struct Case {
        bool counts;
        bool countsMove;
    };
    for (Case c : { Case { true, true }, Case { true, false }, Case { false, false } }) {
        SCOPED_TRACE(testing::Message() << "counts " << c.counts << " moving " << c.countsMove);
        FakeUart::Options options;
        options.counts = c.counts;
        options.countsMove = c.countsMove;
        open(options);
        ASSERT_TRUE(SetCommMask(handle, EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_RXCHAR));
        ASSERT_TRUE(Within(2000ms, [&] { return uart->inMiwait == 1; }));
        int reads = uart->modemReads;
        std::this_thread::sleep_for(60ms);
        EXPECT_EQ(uart->modemReads, reads) << "the lines were sampled while TIOCMIWAIT waits";

        struct Step {
            int lines;
            DWORD events;
        };
        const Step steps[] = {
            { TIOCM_CTS, EV_CTS },
            { TIOCM_CTS | TIOCM_DSR | TIOCM_CAR, EV_DSR | EV_RLSD },
            { TIOCM_DSR, EV_CTS | EV_RLSD },
            { TIOCM_DSR | TIOCM_RNG, EV_RING },
        };
        for (const Step& s : steps) {
            auto events = waitAsync();
            uart->setLines(s.lines);
            ASSERT_EQ(events.wait_for(5s), std::future_status::ready);
            DWORD got = events.get();
            // A wait may return the first of two changes alone.
            while ((got & s.events) != s.events && got != 0xFFFFFFFF) {
                DWORD more = 0;
                ASSERT_TRUE(WaitCommEvent(handle, &more, nullptr));
                got |= more;
            }
            EXPECT_EQ(got, s.events);
        }
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        EXPECT_EQ(uart->inMiwait, 0);
        EXPECT_EQ(uart->openFds, 0);
        EXPECT_LE(ThreadCountAfterJoins(threadsBefore), threadsBefore) << "a helper thread outlived the handle";
        ce::SetTtyKernel(nullptr);
    }
}

// Input another thread moves from the driver into the queue (a change of
// mode takes apart what the driver held; ClearCommError asks the driver when
// the queue is empty) wakes a WaitCommEvent blocked on the then empty driver.
TEST_F(SerialFakeDriver, InputTakenByAnotherThreadWakesTheWaiter)
{
    struct Case {
        const char* name;
        bool (*take)(HANDLE);
    };
    const Case cases[] = {
        { "mode switch", [](HANDLE h) {
             DCB dcb {};
             dcb.DCBlength = sizeof dcb;
             if (!GetCommState(h, &dcb))
                 return false;
             dcb.Parity = EVENPARITY;
             dcb.fParity = 1;
             return bool(SetCommState(h, &dcb));
         } },
        { "ClearCommError", [](HANDLE h) {
             DWORD errors = 0;
             COMSTAT stat {};
             return ClearCommError(h, &errors, &stat) && stat.cbInQue == 3;
         } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open({});
        DCB dcb {};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(handle, &dcb));
        dcb.Parity = NOPARITY;
        dcb.fParity = 0;
        ASSERT_TRUE(SetCommState(handle, &dcb));
        ASSERT_TRUE(SetCommMask(handle, EV_RXCHAR));
        uart->hideInput = true;
        auto events = waitAsync();
        ASSERT_TRUE(Within(5000ms, [&] { return uart->inPoll == 1; }));
        pty.write("abc");
        // The bytes are in the driver before the other thread takes them.
        ASSERT_TRUE(Within(5000ms, [&] {
            int queued = 0;
            return ::ioctl(pty.slave(), FIONREAD, &queued) == 0 && queued == 3;
        }));
        ASSERT_TRUE(c.take(handle));
        bool woke = events.wait_for(10s) == std::future_status::ready;
        if (!woke)
            SetCommMask(handle, EV_RXCHAR); // a new mask ends the wait
        ASSERT_TRUE(woke) << "the waiter slept through the event";
        EXPECT_EQ(events.get(), DWORD(EV_RXCHAR));
        uart->hideInput = false;
        char got[8] {};
        DWORD n = 0;
        ASSERT_TRUE(ReadFile(handle, got, sizeof got, &n, nullptr));
        EXPECT_EQ(std::string(got, n), "abc");
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        ce::SetTtyKernel(nullptr);
        CeMapSerialDevice(u"COM32:", nullptr);
    }
}

// SetCommMask and CloseHandle take the waiter out of TIOCMIWAIT at once
// (a signal to its thread); nothing is left behind.
TEST_F(SerialFakeDriver, LineWaiterIsCancelledByMaskAndClose)
{
    open({});
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(SetCommMask(handle, EV_CTS));
        ASSERT_TRUE(Within(2000ms, [&] { return uart->inMiwait == 1; }));
        int interrupted = uart->miwaitInterrupted;
        // Another set of lines: the waiter starts again with them.
        ASSERT_TRUE(SetCommMask(handle, i % 2 ? EV_DSR : EV_RING));
        EXPECT_EQ(uart->miwaitInterrupted, interrupted + 1);
        ASSERT_TRUE(Within(2000ms, [&] { return uart->inMiwait == 1; }));
        // No line events wanted: the waiter leaves the call and stays out.
        ASSERT_TRUE(SetCommMask(handle, EV_RXCHAR));
        EXPECT_EQ(uart->inMiwait, 0);
    }
    ASSERT_TRUE(SetCommMask(handle, EV_CTS));
    ASSERT_TRUE(Within(2000ms, [&] { return uart->inMiwait == 1; }));
    auto closed = std::async(std::launch::async, [h = handle] { return CloseHandle(h); });
    ASSERT_EQ(closed.wait_for(5s), std::future_status::ready) << "CloseHandle hangs on the waiter";
    EXPECT_TRUE(closed.get());
    handle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(uart->inMiwait, 0);
    EXPECT_EQ(uart->openFds, 0);
    EXPECT_LE(ThreadCountAfterJoins(threadsBefore), threadsBefore);
}

// The device vanishing wakes the waiter with EIO: the event wait fails, as
// every later call does.
TEST_F(SerialFakeDriver, DeviceLossEndsTheLineWaiter)
{
    open({});
    ASSERT_TRUE(SetCommMask(handle, EV_CTS));
    ASSERT_TRUE(Within(2000ms, [&] { return uart->inMiwait == 1; }));
    auto events = waitAsync();
    uart->unplug();
    ASSERT_EQ(events.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(events.get(), 0xFFFFFFFFu);
    DWORD status = 0;
    EXPECT_FALSE(GetCommModemStatus(handle, &status));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));
    EXPECT_EQ(uart->inMiwait, 0);
}

// Bytes the port had taken in before the device vanished are still counted and read; then the port fails.
TEST_F(SerialFakeDriver, BytesReceivedBeforeALossAreHandedOut)
{
    open({});
    ASSERT_TRUE(SetCommMask(handle, EV_RXCHAR));
    pty.write("tail");
    DWORD events = 0;
    ASSERT_TRUE(WaitCommEvent(handle, &events, nullptr));
    ASSERT_EQ(events, DWORD(EV_RXCHAR));
    uart->unplug();
    DWORD status = 0;
    ASSERT_FALSE(GetCommModemStatus(handle, &status));
    ASSERT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));

    COMSTAT stat {};
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(handle, &errors, &stat)) << GetLastError();
    ASSERT_EQ(stat.cbInQue, 4u);
    char buf[8] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(handle, buf, stat.cbInQue, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), "tail");
    EXPECT_FALSE(ClearCommError(handle, &errors, &stat));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));
}

// Without TIOCMIWAIT the levels are sampled and changes still arrive.
TEST_F(SerialFakeDriver, WithoutLineWaitTheLevelsAreSampled)
{
    FakeUart::Options options;
    options.miwait = false;
    options.counts = false;
    open(options);
    ASSERT_TRUE(SetCommMask(handle, EV_CTS | EV_DSR));
    auto events = waitAsync();
    ASSERT_TRUE(Within(2000ms, [&] { return uart->miwaitCalls >= 1; }));
    uart->setLines(TIOCM_DSR);
    ASSERT_EQ(events.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(events.get(), DWORD(EV_DSR));
    EXPECT_GT(uart->modemReads, 1);
}

// EV_TXEMPTY comes when tcdrain has returned, never before; with the
// line-status register reporting empty, no tcdrain is needed.
TEST_F(SerialFakeDriver, TransmitterEmptyWaitsForTheDrain)
{
    struct Case {
        bool lsr;
        bool temt;
        bool drains;
    };
    for (Case c : { Case { false, false, true }, Case { true, false, true }, Case { true, true, false } }) {
        SCOPED_TRACE(testing::Message() << "lsr " << c.lsr << " temt " << c.temt);
        FakeUart::Options options;
        options.lsr = c.lsr;
        options.drainMs = 80;
        open(options);
        uart->setTransmitterEmpty(c.temt);
        ASSERT_TRUE(SetCommMask(handle, EV_TXEMPTY));
        for (int i = 0; i < 3; ++i) {
            int drains = uart->drains;
            DWORD written = 0;
            ASSERT_TRUE(WriteFile(handle, "x", 1, &written, nullptr));
            DWORD events = 0;
            ASSERT_TRUE(WaitCommEvent(handle, &events, nullptr));
            auto now = std::chrono::steady_clock::now();
            EXPECT_EQ(events, DWORD(EV_TXEMPTY));
            if (c.drains) {
                EXPECT_EQ(uart->drains, drains + 1);
                EXPECT_GE(now, uart->drainEnded) << "EV_TXEMPTY before the drain returned";
            } else {
                EXPECT_EQ(uart->drains, drains);
            }
            EXPECT_EQ(pty.read(1, 1000), "x");
        }
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        EXPECT_LE(ThreadCountAfterJoins(threadsBefore), threadsBefore);
        ce::SetTtyKernel(nullptr);
    }
}

// A drain that does not end (flow control held by the far end) does not
// hold up CloseHandle.
TEST_F(SerialFakeDriver, CloseInterruptsAPendingDrain)
{
    FakeUart::Options options;
    options.drainMs = -1;
    open(options);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(handle, "y", 1, &written, nullptr));
    ASSERT_TRUE(Within(2000ms, [&] { return uart->inDrain == 1; }));
    auto closed = std::async(std::launch::async, [h = handle] { return CloseHandle(h); });
    ASSERT_EQ(closed.wait_for(5s), std::future_status::ready) << "CloseHandle hangs on the drain";
    handle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(uart->drainsInterrupted, 1);
    EXPECT_EQ(uart->inDrain, 0);
    EXPECT_LE(ThreadCountAfterJoins(threadsBefore), threadsBefore);
}

// In raw mode a break and a framing error come from the counters; in the
// marked mode the break counter is left to the stream's marks.
// A line the driver takes without doing it (a rate beyond a UART's clock,
// data bits an adapter lacks: the call succeeds and the old setting stays)
// is refused, and the port keeps working with the line it had.
TEST_F(SerialFakeDriver, LineTheDriverDidNotTakeIsRefused)
{
    FakeUart::Options options;
    options.maxRate = 115200;
    options.lacksSize = CS6;
    open(options);
    DCB was {};
    ASSERT_TRUE(GetCommState(handle, &was));
    struct Case {
        const char* what;
        DWORD rate;
        BYTE size;
        bool taken;
    } cases[] = {
        { "a rate the driver has", 57600, 8, true },
        { "a rate beyond the driver's", 250000, 8, false },
        { "data bits the driver lacks", 57600, 6, false },
        { "data bits the driver has", 57600, 7, true },
        { "both refused", 3000000, 6, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DCB before {};
        ASSERT_TRUE(GetCommState(handle, &before));
        DCB dcb = before;
        dcb.BaudRate = c.rate;
        dcb.ByteSize = c.size;
        SetLastError(0);
        EXPECT_EQ(bool(SetCommState(handle, &dcb)), c.taken);
        DCB now {};
        ASSERT_TRUE(GetCommState(handle, &now));
        const DCB& expected = c.taken ? dcb : before;
        EXPECT_EQ(now.BaudRate, expected.BaudRate);
        EXPECT_EQ(now.ByteSize, expected.ByteSize);
        if (!c.taken) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        }
        // The driver holds the line the port says it has.
        termios2 t {};
        ASSERT_EQ(uart->ioctl(pty.slave(), TCGETS2, &t), 0);
        EXPECT_EQ(t.c_ospeed, expected.BaudRate);
    }
    // Still a working port.
    pty.write("ok");
    DWORD errors = 0;
    COMSTAT stat {};
    EXPECT_TRUE(Within(2000ms, [&] { return ClearCommError(handle, &errors, &stat) && stat.cbInQue == 2; }));
}

TEST_F(SerialFakeDriver, RawModeLearnsBreaksAndErrorsFromTheCounters)
{
    open({});
    ASSERT_TRUE(SetCommMask(handle, EV_BREAK | EV_ERR | EV_RXCHAR));
    auto events = waitAsync();
    uart->countBreak();
    ASSERT_EQ(events.wait_for(5s), std::future_status::ready) << "a break alone was never reported";
    EXPECT_EQ(events.get(), DWORD(EV_BREAK));
    DWORD errors = 0;
    COMSTAT stat {};
    ASSERT_TRUE(ClearCommError(handle, &errors, &stat));
    EXPECT_EQ(errors, DWORD(CE_BREAK));

    uart->countFrameError();
    pty.write("a");
    DWORD seen = 0;
    while ((seen & (EV_ERR | EV_RXCHAR)) != (EV_ERR | EV_RXCHAR)) {
        DWORD more = 0;
        ASSERT_TRUE(WaitCommEvent(handle, &more, nullptr));
        seen |= more;
    }
    ASSERT_TRUE(ClearCommError(handle, &errors, &stat));
    EXPECT_EQ(errors, DWORD(CE_FRAME));
    EXPECT_EQ(stat.cbInQue, 1u);

    // Parity checked: marked mode; the break counter moving alone says
    // nothing (the stream carries the break).
    DCB dcb {};
    ASSERT_TRUE(GetCommState(handle, &dcb));
    dcb.Parity = EVENPARITY;
    dcb.fParity = 1;
    ASSERT_TRUE(SetCommState(handle, &dcb));
    uart->countBreak();
    pty.write("b");
    DWORD got = 0;
    ASSERT_TRUE(WaitCommEvent(handle, &got, nullptr));
    ASSERT_TRUE(ClearCommError(handle, &errors, &stat));
    EXPECT_EQ(errors & CE_BREAK, 0u);
}

// A thousand opens of a port with lines start and end the helpers each
// time and leave no thread, descriptor or handle behind.
TEST_F(SerialFakeDriver, ThousandOpensWithHelpersLeaveNothingBehind)
{
    open({});
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    int fds = CountEntries("/proc/self/fd");
    LONG handles = CeHandleCount();
    for (int i = 0; i < 1000; ++i) {
        HANDLE h = Open(u"COM32:");
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << i << ": " << GetLastError();
        ASSERT_TRUE(SetCommMask(h, EV_ALL_EVENTS));
        if (i % 100 == 0) {
            DWORD written = 0;
            ASSERT_TRUE(WriteFile(h, "z", 1, &written, nullptr));
        }
        ASSERT_TRUE(CloseHandle(h));
    }
    EXPECT_LE(ThreadCountAfterJoins(threadsBefore), threadsBefore);
    EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
    EXPECT_EQ(CeHandleCount(), handles);
    EXPECT_EQ(uart->openFds, 0);
    EXPECT_EQ(uart->inMiwait, 0);
}

// A pseudo-terminal as it is, with its reads counted.
class CountingKernel : public ce::TtyKernel {
public:
    std::atomic<int> reads { 0 };
    // The fewest bytes a read asked for.
    std::atomic<size_t> smallestAsked { SIZE_MAX };
    ssize_t read(int fd, void* buffer, size_t count) override
    {
        ++reads;
        size_t least = smallestAsked.load();
        while (count < least && !smallestAsked.compare_exchange_weak(least, count)) {
        }
        return ce::TtyKernel::read(fd, buffer, count);
    }
};

// A pty behind a kernel that counts reads, open as COM35: for EV_RXCHAR with
// reads that return at once.
class SerialReadsPerWakeUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ce::SetTtyKernel(kernel);
        pty.mapTo(u"COM35:");
        h = Open(u"COM35:");
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
        COMMTIMEOUTS zero {};
        ASSERT_TRUE(SetCommTimeouts(h, &zero));
    }
    void TearDown() override
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        CeMapSerialDevice(u"COM35:", nullptr);
        ce::SetTtyKernel(nullptr);
    }

    // The reader's round: WaitCommEvent, ClearCommError, then ReadFile of
    // what the queue holds. Returns what was read; `queued` gets the count
    // ClearCommError gave. A failed call is a test failure and reads nothing.
    std::string round(DWORD* queued = nullptr)
    {
        DWORD events = 0;
        DWORD errors = 0;
        COMSTAT stat {};
        if (!WaitCommEvent(h, &events, nullptr) || !ClearCommError(h, &errors, &stat)) {
            ADD_FAILURE() << "wait or ClearCommError failed: " << GetLastError();
            return {};
        }
        if (queued)
            *queued = stat.cbInQue;
        std::string buffer(stat.cbInQue, '\0');
        DWORD n = 0;
        if (!ReadFile(h, buffer.data(), stat.cbInQue, &n, nullptr))
            ADD_FAILURE() << "ReadFile failed: " << GetLastError();
        buffer.resize(n);
        return buffer;
    }

    // Waits (two seconds at most) until the line discipline holds `bytes`.
    void awaitHeld(int bytes)
    {
        int held = 0;
        for (int t = 0; t < 20000 && held < bytes; ++t) {
            ioctl(pty.slave(), FIONREAD, &held);
            std::this_thread::sleep_for(100us);
        }
        EXPECT_GE(held, bytes) << "the pty did not pass the bytes on";
    }

    std::shared_ptr<CountingKernel> kernel = std::make_shared<CountingKernel>();
    Pty pty;
    HANDLE h = INVALID_HANDLE_VALUE;
};

// The reader's round of WaitCommEvent, ClearCommError and ReadFile reads the
// tty once: the wait reads what poll announced, and the other two take it
// from the queue.
TEST_F(SerialReadsPerWakeUp, OneReadPerWakeUp)
{
    std::string chunk(300, 'r');
    int wakeUps = 0;
    int readsBefore = kernel->reads;
    for (int i = 0; i < 50; ++i) {
        pty.write(chunk);
        // Let the whole chunk reach the driver, so that one wake-up takes it.
        awaitHeld(int(chunk.size()));
        size_t got = 0;
        while (got < chunk.size() && wakeUps < 1000) {
            got += round().size();
            ++wakeUps;
        }
        EXPECT_EQ(got, chunk.size());
    }
    EXPECT_EQ(kernel->reads - readsBefore, wakeUps);
}

// Input that piled up beyond the line discipline's 4 KiB buffer is taken
// in one wake-up up to the queue's room, not 4 KiB per wake-up, and all of
// it arrives in order.
TEST_F(SerialReadsPerWakeUp, BackloggedInputComesInPiecesOfTheQueuesRoom)
{
    std::string sent(40000, '\0');
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = char(i * 7 + i / 251);
    std::thread writer([&] { pty.write(sent); });
    // Wait until the line discipline's buffer is full and the rest has
    // had time to reach the driver's buffers behind it.
    awaitHeld(4095);
    std::this_thread::sleep_for(50ms);
    int readsBefore = kernel->reads;
    kernel->smallestAsked = SIZE_MAX;
    std::string got;
    DWORD largest = 0;
    int wakeUps = 0;
    while (got.size() < sent.size() && wakeUps < 1000) {
        DWORD queued = 0;
        got += round(&queued);
        largest = std::max(largest, queued);
        ++wakeUps;
    }
    writer.join();
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes";
    // More than the line discipline's buffer holds came in one wake-up
    // (up to 16 KiB, the least room a queue has; how much of it the driver
    // has moved over by then depends on the machine's load).
    EXPECT_GT(largest, 4095u);
    EXPECT_LE(largest, 16384u);
    // No more reads than 4 KiB pieces, plus one per wake-up that found
    // nothing more.
    EXPECT_LE(kernel->reads - readsBefore, int(sent.size() / 4095) + 1 + wakeUps);
    // The reader empties the queue on every round, so each wake-up starts
    // with 16 KiB of room: no read asks for the few bytes left of it after
    // four full buffers.
    EXPECT_GE(kernel->smallestAsked.load(), 4095u);
}

// Every errno of the open table, at each step of the open, gives its error,
// and a failed open leaves neither a descriptor nor the port taken.
class RefusingKernel : public ce::TtyKernel {
public:
    unsigned long failRequest { 0 };
    int failOpen { 0 };
    int failFlock { 0 };
    int failRequestErrno { 0 };
    bool exclusiveHeld { false };
    std::atomic<int> openFds { 0 };

    int open(const char* path, int flags) override
    {
        if (failOpen) {
            errno = failOpen;
            return -1;
        }
        int fd = ce::TtyKernel::open(path, flags);
        if (fd >= 0)
            ++openFds;
        return fd;
    }
    int close(int fd) override
    {
        --openFds;
        return ce::TtyKernel::close(fd);
    }
    int flock(int fd, int operation) override
    {
        if (failFlock && (operation & LOCK_EX)) {
            errno = failFlock;
            return -1;
        }
        return ce::TtyKernel::flock(fd, operation);
    }
    int ioctl(int fd, unsigned long request, void* arg) override
    {
        if (request == TIOCGEXCL && exclusiveHeld) {
            *static_cast<int*>(arg) = 1;
            return 0;
        }
        if (request == failRequest) {
            errno = failRequestErrno;
            return -1;
        }
        return ce::TtyKernel::ioctl(fd, request, arg);
    }
};

TEST(SerialOpenErrors, EveryErrnoOfTheTable)
{
    struct Case {
        const char* what;
        int openErrno;
        int flockErrno;
        unsigned long request;
        int requestErrno;
        bool exclusive;
        DWORD error;
    };
    const Case cases[] = {
        { "no such file", ENOENT, 0, 0, 0, false, ERROR_FILE_NOT_FOUND },
        { "path through a file", ENOTDIR, 0, 0, 0, false, ERROR_FILE_NOT_FOUND },
        { "node without hardware", ENXIO, 0, 0, 0, false, ERROR_FILE_NOT_FOUND },
        { "no driver", ENODEV, 0, 0, 0, false, ERROR_FILE_NOT_FOUND },
        { "UART not there", EIO, 0, 0, 0, false, ERROR_FILE_NOT_FOUND },
        { "no permission", EACCES, 0, 0, 0, false, ERROR_ACCESS_DENIED },
        { "not permitted", EPERM, 0, 0, 0, false, ERROR_ACCESS_DENIED },
        { "exclusive elsewhere", EBUSY, 0, 0, 0, false, ERROR_ACCESS_DENIED },
        { "a directory", EISDIR, 0, 0, 0, false, ERROR_NOT_SUPPORTED },
        { "not ready", EAGAIN, 0, 0, 0, false, ERROR_DEVICE_NOT_AVAILABLE },
        { "descriptors exhausted", EMFILE, 0, 0, 0, false, ERROR_TOO_MANY_OPEN_FILES },
        { "no memory", ENOMEM, 0, 0, 0, false, ERROR_NOT_ENOUGH_MEMORY },
        { "something else", ETIMEDOUT, 0, 0, 0, false, ERROR_GEN_FAILURE },
        { "locked by another process", 0, EWOULDBLOCK, 0, 0, false, ERROR_ACCESS_DENIED },
        { "exclusive flag already set", 0, 0, 0, 0, true, ERROR_ACCESS_DENIED },
        { "TIOCEXCL refused", 0, 0, TIOCEXCL, ENOTTY, false, ERROR_NOT_SUPPORTED },
        { "TIOCEXCL held", 0, 0, TIOCEXCL, EBUSY, false, ERROR_ACCESS_DENIED },
        { "no terminal settings", 0, 0, TCGETS2, ENOTTY, false, ERROR_NOT_SUPPORTED },
        { "settings refused", 0, 0, TCGETS2, EINVAL, false, ERROR_NOT_SUPPORTED },
    };
    Pty pty;
    pty.mapTo(u"COM33:");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto kernel = std::make_shared<RefusingKernel>();
        kernel->failOpen = c.openErrno;
        kernel->failFlock = c.flockErrno;
        kernel->failRequest = c.request;
        kernel->failRequestErrno = c.requestErrno;
        kernel->exclusiveHeld = c.exclusive;
        ce::SetTtyKernel(kernel);
        SetLastError(0);
        EXPECT_EQ(Open(u"COM33:"), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(kernel->openFds, 0) << "the failed open left its descriptor";
        ce::SetTtyKernel(nullptr);
        HANDLE h = Open(u"COM33:");
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << "the failed open left the port taken: " << GetLastError();
        CloseHandle(h);
    }
    CeMapSerialDevice(u"COM33:", nullptr);
}

} // namespace
