#include "serial/TtyPort.h"

#include "serial/ReceiveFilter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace ce {

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kLineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
// How often line levels and the output queue are sampled while a caller
// waits for them; the kernel offers no pollable notification for either.
constexpr int kLineSampleMs = 5;
constexpr int kDrainSampleMs = 2;
constexpr size_t kMinQueueLimit = 16384;

struct SpeedEntry {
    unsigned rate;
    speed_t code;
};

constexpr SpeedEntry kSpeeds[] = {
    { 50, B50 }, { 75, B75 }, { 110, B110 }, { 134, B134 }, { 150, B150 }, { 200, B200 },
    { 300, B300 }, { 600, B600 }, { 1200, B1200 }, { 1800, B1800 }, { 2400, B2400 },
    { 4800, B4800 }, { 9600, B9600 }, { 19200, B19200 }, { 38400, B38400 }, { 57600, B57600 },
    { 115200, B115200 }, { 230400, B230400 }, { 460800, B460800 }, { 500000, B500000 },
    { 576000, B576000 }, { 921600, B921600 }, { 1000000, B1000000 }, { 1152000, B1152000 },
    { 1500000, B1500000 }, { 2000000, B2000000 }, { 2500000, B2500000 }, { 3000000, B3000000 },
    { 3500000, B3500000 }, { 4000000, B4000000 },
};

std::optional<speed_t> SpeedCode(unsigned rate)
{
    for (const auto& s : kSpeeds)
        if (s.rate == rate)
            return s.code;
    return std::nullopt;
}

bool IsGoneErrno(int e) { return e == EIO || e == ENXIO || e == ENODEV || e == EPIPE; }
bool IsUnsupportedErrno(int e) { return e == ENOTTY || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

// Devices this process has open, by device number: the device platform
// lets one handle own a port, and TIOCEXCL does not hold back a privileged
// process, so the second open is refused here.
std::mutex g_openLock;
std::set<dev_t> g_openDevices;

// Each thread that blocks in a port call waits on its own eventfd, so a
// wake-up meant for one caller can never be swallowed by another.
struct Waker {
    int fd { eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) };
    ~Waker()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void drain() const
    {
        uint64_t value = 0;
        [[maybe_unused]] ssize_t n = ::read(fd, &value, sizeof value);
    }
};

thread_local Waker t_waker;

class TtyPort final : public SerialPort {
public:
    TtyPort(int fd, dev_t device)
        : m_fd(fd)
        , m_device(device)
    {
    }

    ~TtyPort() override { close(); }

    DWORD start()
    {
        std::lock_guard lock(m_mutex);
        int bits = 0;
        m_modemSupported = ioctl(m_fd, TIOCMGET, &bits) == 0;
        m_lastModem = bits;
        serial_icounter_struct counts {};
        m_countsSupported = ioctl(m_fd, TIOCGICOUNT, &counts) == 0;
        m_counts = counts;

        termios t {};
        if (tcgetattr(m_fd, &t) != 0)
            return ERROR_GEN_FAILURE;
        DCB dcb = DefaultDcb();
        unsigned rate = 0;
        if (GetTtySpeed(m_fd, rate) == 0 && rate > 0)
            dcb.BaudRate = rate;
        switch (t.c_cflag & CSIZE) {
        case CS5: dcb.ByteSize = 5; break;
        case CS6: dcb.ByteSize = 6; break;
        case CS7: dcb.ByteSize = 7; break;
        default: dcb.ByteSize = 8; break;
        }
        if (t.c_cflag & PARENB) {
            bool odd = t.c_cflag & PARODD;
            dcb.Parity = (t.c_cflag & CMSPAR) ? (odd ? MARKPARITY : SPACEPARITY) : (odd ? ODDPARITY : EVENPARITY);
            dcb.fParity = 1;
        }
        if (t.c_cflag & CSTOPB)
            dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
        // A fresh terminal is in cooked mode with echo; raw mode comes first.
        return apply(dcb);
    }

    void close() override
    {
        std::unique_lock lock(m_mutex);
        if (m_closed)
            return;
        m_closed = true;
        wakeAll();
        m_idle.wait(lock, [&] { return m_active == 0; });
        ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
        m_fd = -1;
        std::lock_guard open(g_openLock);
        g_openDevices.erase(m_device);
    }

    DWORD getState(DCB& dcb) override
    {
        std::lock_guard lock(m_mutex);
        if (DWORD e = check())
            return e;
        dcb = m_dcb;
        return ERROR_SUCCESS;
    }

    DWORD setState(const DCB& dcb) override
    {
        std::lock_guard lock(m_mutex);
        if (DWORD e = check())
            return e;
        return apply(dcb);
    }

    DWORD getMask(DWORD& mask) override
    {
        std::lock_guard lock(m_mutex);
        if (DWORD e = check())
            return e;
        mask = m_mask;
        return ERROR_SUCCESS;
    }

    DWORD setMask(DWORD mask) override
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return ERROR_INVALID_HANDLE;
        // A pending wait returns whatever the outcome, so that a closing
        // caller can always wake its reader.
        ++m_maskGeneration;
        wakeAll();
        if (m_gone)
            return ERROR_GEN_FAILURE;
        m_mask = mask & EV_ALL_EVENTS;
        m_events = 0;
        return ERROR_SUCCESS;
    }

    DWORD waitEvent(DWORD& events) override
    {
        events = 0;
        std::unique_lock lock(m_mutex);
        if (m_closed)
            return ERROR_INVALID_HANDLE;
        uint64_t generation = m_maskGeneration;
        if (m_gone)
            return waitOnGone(lock, generation);
        for (;;) {
            if (m_closed)
                return ERROR_INVALID_HANDLE;
            if (m_maskGeneration != generation)
                return ERROR_SUCCESS;
            pullInput();
            flushOutput();
            if (m_mask & kLineEvents)
                sampleLines();
            sampleDrain();
            if (DWORD hit = m_events & m_mask) {
                m_events &= ~hit;
                events = hit;
                return ERROR_SUCCESS;
            }
            if (m_gone) {
                m_goneReported = true;
                return ERROR_GEN_FAILURE;
            }
            int timeout = -1;
            if (m_txPending && (m_mask & EV_TXEMPTY))
                timeout = kDrainSampleMs;
            if ((m_mask & kLineEvents) && (m_countsSupported || m_modemSupported))
                timeout = timeout < 0 ? kLineSampleMs : std::min(timeout, kLineSampleMs);
            short want = (inputFull() ? 0 : POLLIN) | (m_output.empty() ? 0 : POLLOUT);
            short revents = block(lock, want, timeout);
            if (revents & (POLLHUP | POLLERR | POLLNVAL))
                hangUp();
        }
    }

    DWORD getTimeouts(COMMTIMEOUTS& timeouts) override
    {
        std::lock_guard lock(m_mutex);
        if (DWORD e = check())
            return e;
        timeouts = m_timeouts;
        return ERROR_SUCCESS;
    }

    DWORD setTimeouts(const COMMTIMEOUTS& timeouts) override
    {
        std::lock_guard lock(m_mutex);
        if (DWORD e = check())
            return e;
        m_timeouts = timeouts;
        return ERROR_SUCCESS;
    }

    DWORD setup(DWORD inQueue, DWORD outQueue) override
    {
        std::lock_guard lock(m_mutex);
        if (DWORD e = check())
            return e;
        m_inputLimit = std::max<size_t>(inQueue, kMinQueueLimit);
        m_outputLimit = std::max<size_t>(outQueue, kMinQueueLimit);
        return ERROR_SUCCESS;
    }

    DWORD purge(DWORD flags) override
    {
        std::lock_guard lock(m_mutex);
        if (DWORD e = check())
            return e;
        if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
            return ERROR_INVALID_PARAMETER;
        if (flags & PURGE_RXCLEAR) {
            tcflush(m_fd, TCIFLUSH);
            m_input.clear();
            m_inputHead = 0;
            m_filter.reset();
        }
        if (flags & PURGE_TXCLEAR) {
            tcflush(m_fd, TCOFLUSH);
            m_output.clear();
        }
        if (flags & (PURGE_RXABORT | PURGE_TXABORT)) {
            ++m_abortGeneration;
            wakeAll();
        }
        return ERROR_SUCCESS;
    }

    DWORD clearError(DWORD& errors, COMSTAT& stat) override
    {
        std::lock_guard lock(m_mutex);
        if (DWORD e = check())
            return e;
        pullInput();
        flushOutput();
        sampleDrain();
        errors = m_errors;
        m_errors = 0;
        stat = COMSTAT {};
        stat.cbInQue = static_cast<DWORD>(inputSize());
        stat.cbOutQue = static_cast<DWORD>(m_output.size());
        int queued = 0;
        if (ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued > 0)
            stat.cbOutQue += static_cast<DWORD>(queued);
        if (m_gone && errors == 0 && stat.cbInQue == 0)
            return ERROR_GEN_FAILURE;
        return ERROR_SUCCESS;
    }

    DWORD read(BYTE* buffer, DWORD count, DWORD& got) override
    {
        got = 0;
        std::unique_lock lock(m_mutex);
        if (m_closed)
            return ERROR_INVALID_HANDLE;
        ReadPlan plan = PlanRead(m_timeouts, count);
        uint64_t aborts = m_abortGeneration;
        Clock::time_point lastByte = Clock::now();
        for (;;) {
            pullInput();
            size_t take = std::min<size_t>(count - got, inputSize());
            if (take > 0) {
                std::copy_n(m_input.begin() + m_inputHead, take, buffer + got);
                m_inputHead += take;
                if (m_inputHead == m_input.size()) {
                    m_input.clear();
                    m_inputHead = 0;
                } else if (m_inputHead >= kMinQueueLimit && m_inputHead * 2 >= m_input.size()) {
                    m_input.erase(m_input.begin(), m_input.begin() + m_inputHead);
                    m_inputHead = 0;
                }
                got += static_cast<DWORD>(take);
                lastByte = Clock::now();
            }
            if (got == 0 && m_gone)
                return ERROR_GEN_FAILURE;
            if (got == count || plan.immediate || (plan.returnOnAny && got > 0) || m_gone)
                return ERROR_SUCCESS;
            Clock::time_point timeoutAt = Clock::time_point::max();
            if (plan.deadline)
                timeoutAt = *plan.deadline;
            if (plan.intervalMs > 0 && got > 0)
                timeoutAt = std::min(timeoutAt, lastByte + std::chrono::milliseconds(plan.intervalMs));
            int timeout = -1;
            if (timeoutAt != Clock::time_point::max()) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(timeoutAt - Clock::now()).count();
                if (left <= 0)
                    return ERROR_SUCCESS;
                timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
            }
            short revents = block(lock, inputFull() ? 0 : POLLIN, timeout);
            if (m_closed)
                return ERROR_INVALID_HANDLE;
            if (m_abortGeneration != aborts)
                return ERROR_OPERATION_ABORTED;
            if (revents & (POLLHUP | POLLERR | POLLNVAL))
                hangUp();
        }
    }

    DWORD write(const BYTE* buffer, DWORD count, DWORD& written) override
    {
        written = 0;
        std::unique_lock lock(m_mutex);
        if (DWORD e = check())
            return e;
        uint64_t total = uint64_t(m_timeouts.WriteTotalTimeoutMultiplier) * count + m_timeouts.WriteTotalTimeoutConstant;
        std::optional<Clock::time_point> deadline;
        if (total > 0)
            deadline = Clock::now() + std::chrono::milliseconds(total);
        uint64_t aborts = m_abortGeneration;
        DWORD result = ERROR_SUCCESS;
        while (written < count) {
            // The driver takes what it has room for; the rest waits in our
            // queue, so flow control held by the far end never blocks the
            // writer while the queue has room.
            if (!flushOutput()) {
                result = ERROR_GEN_FAILURE;
                break;
            }
            if (m_output.empty()) {
                ssize_t n = ::write(m_fd, buffer + written, count - written);
                if (n > 0) {
                    written += static_cast<DWORD>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && errno != EAGAIN) {
                    if (IsGoneErrno(errno))
                        markGone();
                    result = ERROR_GEN_FAILURE;
                    break;
                }
            }
            if (m_output.size() < m_outputLimit) {
                size_t take = std::min<size_t>(count - written, m_outputLimit - m_output.size());
                m_output.insert(m_output.end(), buffer + written, buffer + written + take);
                written += static_cast<DWORD>(take);
                continue;
            }
            int timeout = -1;
            if (deadline) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
                if (left <= 0)
                    break;
                timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
            }
            short revents = block(lock, POLLOUT, timeout);
            if (m_closed)
                return ERROR_INVALID_HANDLE;
            if (m_abortGeneration != aborts)
                return ERROR_OPERATION_ABORTED;
            if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
                hangUp();
                result = ERROR_GEN_FAILURE;
                break;
            }
        }
        if (written > 0) {
            m_txPending = true;
            sampleDrain();
            // A waiter blocked before this write must look again: the
            // transmitter may already be empty, and a pending drain or queued
            // output changes what it polls for.
            wakeAll();
        }
        return result;
    }

    DWORD setBreak(bool on) override
    {
        std::lock_guard lock(m_mutex);
        if (DWORD e = check())
            return e;
        return ioctlResult(ioctl(m_fd, on ? TIOCSBRK : TIOCCBRK));
    }

    DWORD modemStatus(DWORD& status) override
    {
        std::lock_guard lock(m_mutex);
        if (DWORD e = check())
            return e;
        int bits = 0;
        if (DWORD e = ioctlResult(ioctl(m_fd, TIOCMGET, &bits)))
            return e;
        status = ((bits & TIOCM_CTS) ? MS_CTS_ON : 0) | ((bits & TIOCM_DSR) ? MS_DSR_ON : 0)
            | ((bits & TIOCM_RNG) ? MS_RING_ON : 0) | ((bits & TIOCM_CAR) ? MS_RLSD_ON : 0);
        return ERROR_SUCCESS;
    }

    DWORD escape(DWORD function) override
    {
        std::lock_guard lock(m_mutex);
        if (DWORD e = check())
            return e;
        int bit = 0;
        switch (function) {
        case SETDTR:
        case CLRDTR: bit = TIOCM_DTR; break;
        case SETRTS:
        case CLRRTS: bit = TIOCM_RTS; break;
        case SETBREAK: return ioctlResult(ioctl(m_fd, TIOCSBRK));
        case CLRBREAK: return ioctlResult(ioctl(m_fd, TIOCCBRK));
        case SETXOFF: return ioctlResult(tcflow(m_fd, TCOOFF));
        case SETXON: return ioctlResult(tcflow(m_fd, TCOON));
        default: return ERROR_INVALID_PARAMETER;
        }
        bool set = function == SETDTR || function == SETRTS;
        return ioctlResult(ioctl(m_fd, set ? TIOCMBIS : TIOCMBIC, &bit));
    }

private:
    DWORD check() const
    {
        if (m_closed)
            return ERROR_INVALID_HANDLE;
        if (m_gone)
            return ERROR_GEN_FAILURE;
        return ERROR_SUCCESS;
    }

    DWORD ioctlResult(int rc)
    {
        if (rc == 0)
            return ERROR_SUCCESS;
        int e = errno;
        if (IsUnsupportedErrno(e))
            return ERROR_NOT_SUPPORTED;
        if (IsGoneErrno(e)) {
            markGone();
            return ERROR_GEN_FAILURE;
        }
        return ERROR_GEN_FAILURE;
    }

    // The DCB as termios: raw mode, with parity errors and breaks marked in
    // the byte stream (PARMRK) so that they can be told from data.
    DWORD apply(const DCB& requested)
    {
        if (DWORD e = ValidateDcb(requested))
            return e;
        // A UART sends 1.5 stop bits only with 5 data bits.
        if (requested.StopBits == ONE5STOPBITS && requested.ByteSize != 5)
            return ERROR_INVALID_PARAMETER;
        termios t {};
        if (tcgetattr(m_fd, &t) != 0)
            return ioctlResult(-1);
        t.c_iflag = INPCK | PARMRK;
        if (requested.fOutX)
            t.c_iflag |= IXON;
        if (requested.fInX)
            t.c_iflag |= IXOFF;
        t.c_oflag = 0;
        t.c_lflag = 0;
        tcflag_t keep = t.c_cflag & HUPCL;
        t.c_cflag = CREAD | CLOCAL | keep;
        switch (requested.ByteSize) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
        }
        switch (requested.Parity) {
        case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
        case EVENPARITY: t.c_cflag |= PARENB; break;
        case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
        }
        if (requested.StopBits != ONESTOPBIT)
            t.c_cflag |= CSTOPB;
        if (requested.fOutxCtsFlow || requested.fRtsControl == RTS_CONTROL_HANDSHAKE)
            t.c_cflag |= CRTSCTS;
        t.c_cc[VSTART] = static_cast<cc_t>(requested.XonChar);
        t.c_cc[VSTOP] = static_cast<cc_t>(requested.XoffChar);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        std::optional<speed_t> code = SpeedCode(requested.BaudRate);
        cfsetispeed(&t, code ? *code : B38400);
        cfsetospeed(&t, code ? *code : B38400);
        if (tcsetattr(m_fd, TCSANOW, &t) != 0)
            return errno == EINVAL ? ERROR_INVALID_PARAMETER : ioctlResult(-1);
        if (!code) {
            int e = SetTtyCustomSpeed(m_fd, requested.BaudRate);
            if (e != 0)
                return e == EINVAL ? ERROR_INVALID_PARAMETER : (errno = e, ioctlResult(-1));
        }
        int dtr = TIOCM_DTR;
        int rts = TIOCM_RTS;
        // Pseudo-terminals have no control lines; that is no reason to refuse
        // the configuration.
        ioctl(m_fd, requested.fDtrControl == DTR_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &dtr);
        ioctl(m_fd, requested.fRtsControl == RTS_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &rts);
        m_dcb = requested;
        m_dcb.DCBlength = sizeof(DCB);
        m_filter.configure(m_dcb);
        return ERROR_SUCCESS;
    }

    void raise(DWORD events) { m_events |= events & m_mask; }

    size_t inputSize() const { return m_input.size() - m_inputHead; }
    bool inputFull() const { return inputSize() >= m_inputLimit; }

    void lineError(DWORD flag)
    {
        m_errors |= flag;
        raise(EV_ERR);
    }

    void process(const BYTE* bytes, size_t count)
    {
        ReceiveFilter::Result result = m_filter.process(bytes, count, m_input);
        m_errors |= result.errors;
        raise(result.events);
    }

    // Moves what the driver holds into the input queue, without blocking.
    void pullInput()
    {
        if (m_gone || m_closed)
            return;
        BYTE chunk[4096];
        while (!inputFull()) {
            size_t room = std::min(sizeof chunk, m_inputLimit - inputSize());
            ssize_t n = ::read(m_fd, chunk, room);
            if (n > 0) {
                // Overruns leave no mark in the stream; the counters show them.
                if (m_countsSupported)
                    sampleCounts();
                process(chunk, static_cast<size_t>(n));
                // A short read took all the driver had; asking again would
                // only cost a system call that finds nothing.
                if (size_t(n) < room)
                    return;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return;
            // A zero read or a read error on a terminal means its far end
            // is gone (hang-up, unplugged adapter, closed master).
            markGone();
            return;
        }
    }

    void sampleCounts()
    {
        serial_icounter_struct c {};
        if (ioctl(m_fd, TIOCGICOUNT, &c) != 0)
            return;
        if (c.cts != m_counts.cts)
            raise(EV_CTS);
        if (c.dsr != m_counts.dsr)
            raise(EV_DSR);
        if (c.dcd != m_counts.dcd)
            raise(EV_RLSD);
        if (c.rng != m_counts.rng)
            raise(EV_RING);
        if (c.overrun != m_counts.overrun)
            lineError(CE_OVERRUN);
        if (c.buf_overrun != m_counts.buf_overrun)
            lineError(CE_RXOVER);
        m_filter.countErrors(c.frame - m_counts.frame, c.parity - m_counts.parity);
        m_counts = c;
    }

    void sampleLines()
    {
        if (m_countsSupported) {
            sampleCounts();
            return;
        }
        if (!m_modemSupported)
            return;
        int bits = 0;
        if (ioctl(m_fd, TIOCMGET, &bits) != 0)
            return;
        int changed = bits ^ m_lastModem;
        m_lastModem = bits;
        if (changed & TIOCM_CTS)
            raise(EV_CTS);
        if (changed & TIOCM_DSR)
            raise(EV_DSR);
        if (changed & TIOCM_CAR)
            raise(EV_RLSD);
        if ((changed & TIOCM_RNG) && (bits & TIOCM_RNG))
            raise(EV_RING);
    }

    // Hands queued output to the driver as far as it takes it; false when
    // the device has gone.
    bool flushOutput()
    {
        while (!m_output.empty() && !m_gone) {
            ssize_t n = ::write(m_fd, m_output.data(), m_output.size());
            if (n > 0) {
                m_output.erase(m_output.begin(), m_output.begin() + n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return true;
            markGone();
        }
        return !m_gone;
    }

    // EV_TXEMPTY once our queue and the driver's output queue have drained.
    void sampleDrain()
    {
        if (!m_txPending || m_gone || !m_output.empty())
            return;
        int queued = 0;
        if (ioctl(m_fd, TIOCOUTQ, &queued) != 0 || queued == 0) {
            m_txPending = false;
            raise(EV_TXEMPTY);
        }
    }

    void markGone()
    {
        m_gone = true;
        wakeAll();
    }

    void hangUp()
    {
        pullInput();
        markGone();
    }

    void wakeAll()
    {
        uint64_t one = 1;
        for (int fd : m_wakers)
            if (fd >= 0)
                [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    }

    // Waits, without the lock, for `events` on the device (none: only for a
    // wake-up) or `timeoutMs`; returns the device's poll result.
    short block(std::unique_lock<std::mutex>& lock, short events, int timeoutMs)
    {
        int waker = t_waker.fd;
        // Without an eventfd of its own (descriptors exhausted) the caller
        // falls back to looking again every few milliseconds.
        if (waker < 0 && (timeoutMs < 0 || timeoutMs > kLineSampleMs))
            timeoutMs = kLineSampleMs;
        m_wakers.push_back(waker);
        ++m_active;
        pollfd fds[2] = { { m_fd, events, 0 }, { waker, POLLIN, 0 } };
        if (m_gone)
            fds[0].fd = -1;
        lock.unlock();
        int rc = ::poll(fds, 2, timeoutMs);
        lock.lock();
        m_wakers.erase(std::find(m_wakers.begin(), m_wakers.end(), waker));
        t_waker.drain();
        if (--m_active == 0)
            m_idle.notify_all();
        return rc > 0 ? fds[0].revents : 0;
    }

    DWORD waitOnGone(std::unique_lock<std::mutex>& lock, uint64_t generation)
    {
        if (!m_goneReported) {
            m_goneReported = true;
            return ERROR_GEN_FAILURE;
        }
        // Later waits block until the mask changes or the handle closes and
        // then fail, so a caller that loops on the wait without looking at its
        // result does not spin.
        while (!m_closed && m_maskGeneration == generation)
            block(lock, 0, -1);
        return m_closed ? ERROR_INVALID_HANDLE : ERROR_GEN_FAILURE;
    }

    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_fd { -1 };
    dev_t m_device { 0 };
    bool m_closed { false };
    bool m_gone { false };
    bool m_goneReported { false };
    int m_active { 0 };
    std::vector<int> m_wakers;

    DCB m_dcb { DefaultDcb() };
    COMMTIMEOUTS m_timeouts {};
    DWORD m_mask { 0 };
    DWORD m_events { 0 };
    DWORD m_errors { 0 };
    uint64_t m_maskGeneration { 0 };
    uint64_t m_abortGeneration { 0 };

    std::vector<BYTE> m_input;
    size_t m_inputHead { 0 };
    size_t m_inputLimit { kMinQueueLimit };
    std::vector<BYTE> m_output;
    size_t m_outputLimit { kMinQueueLimit };
    ReceiveFilter m_filter;
    bool m_txPending { false };

    bool m_modemSupported { false };
    bool m_countsSupported { false };
    int m_lastModem { 0 };
    serial_icounter_struct m_counts {};
};

DWORD OpenErrorFromErrno(int e)
{
    switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case EIO:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EBUSY:
        return ERROR_DEVICE_NOT_AVAILABLE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace

DWORD OpenTty(const std::string& path, std::shared_ptr<SerialPort>& port)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return OpenErrorFromErrno(errno);
    if (!S_ISCHR(st.st_mode))
        return ERROR_FILE_NOT_FOUND;
    {
        std::lock_guard lock(g_openLock);
        if (g_openDevices.count(st.st_rdev))
            return ERROR_ACCESS_DENIED;
        g_openDevices.insert(st.st_rdev);
    }
    auto release = [&] {
        std::lock_guard lock(g_openLock);
        g_openDevices.erase(st.st_rdev);
    };
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        DWORD error = OpenErrorFromErrno(errno);
        release();
        return error;
    }
    if (!isatty(fd) || ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        release();
        return ERROR_FILE_NOT_FOUND;
    }
    if (ShouldFailAllocation()) {
        ::close(fd);
        release();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    auto tty = std::make_shared<TtyPort>(fd, st.st_rdev);
    // From here the port owns the descriptor and the entry in the open set.
    if (DWORD e = tty->start()) {
        tty->close();
        return e;
    }
    port = std::move(tty);
    return ERROR_SUCCESS;
}

} // namespace ce
