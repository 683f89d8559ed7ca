#include "serial/TtyPort.h"

#include "kernel/Kernel.h"
#include "serial/BufferedPort.h"
#include "serial/OpenReasons.h"
#include "serial/PortErrors.h"
#include "serial/ReceiveFilter.h"
#include "serial/TtyKernel.h"
#include "serial/UucpLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace ce {

namespace {

using Clock = BufferedPort::Clock;

constexpr DWORD kLineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
// How often line levels are sampled, for a driver without TIOCMIWAIT, and
// the output queue, on a pseudo-terminal, while a caller waits for them.
constexpr int kLineSampleMs = 5;
constexpr int kDrainSampleMs = 2;
// How often the driver's error counters are read while nothing arrives, so
// that a break (which raw mode leaves out of the stream) is not held back
// until the next byte.
constexpr int kCountSampleMs = 20;
// The line discipline hands a reader at most one buffer of this size per
// read; the driver keeps what does not fit in buffers of its own.
constexpr size_t kLineDisciplineBuffer = 4096;
// What a read of a full buffer returns: the line discipline keeps one place
// of it free.
constexpr size_t kFullRead = kLineDisciplineBuffer - 1;

// Devices this process has open, by device number: the device platform
// lets one handle own a port, and TIOCEXCL does not hold back a privileged
// process, so the second open is refused here.
std::mutex g_openLock;
std::set<dev_t> g_openDevices;

void IgnoreSignal(int) {}

void InstallCancelHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = IgnoreSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: the blocked call must return EINTR
        sigaction(CeSerialCancelSignal(), &action, nullptr);
    });
}

// A helper inherits the signal mask of the thread that opened the port;
// the cancel signal must reach it whatever that thread blocks.
void UnblockCancelSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, CeSerialCancelSignal());
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int LineBits(DWORD mask)
{
    return ((mask & EV_CTS) ? TIOCM_CTS : 0) | ((mask & EV_DSR) ? TIOCM_DSR : 0)
        | ((mask & EV_RLSD) ? TIOCM_CAR : 0) | ((mask & EV_RING) ? TIOCM_RNG : 0);
}

// A thread of the port that blocks in one kernel call at a time.
struct Helper {
    std::thread thread;
    pthread_t id {};
    bool inCall { false };
    uint64_t kicks { 0 };
    uint64_t seen { 0 };
};

class TtyPort final : public BufferedPort {
public:
    TtyPort(std::shared_ptr<TtyKernel> kernel, int fd, dev_t device, UucpLock lock)
        : m_calls(std::move(kernel))
        , m_fd(fd)
        , m_device(device)
        , m_lock(std::move(lock))
    {
    }

    ~TtyPort() override { close(); }

    DWORD start()
    {
        std::unique_lock lock(m_mutex);
        int bits = 0;
        m_hasLines = CE_TTY_IOCTL(m_calls, m_fd, TIOCMGET, &bits) == 0;
        m_lastModem = bits;
        serial_icounter_struct counts {};
        m_countsSupported = CE_TTY_IOCTL(m_calls, m_fd, TIOCGICOUNT, &counts) == 0;
        m_counts = counts;
        int lsr = 0;
        m_lsrSupported = m_hasLines && CE_TTY_IOCTL(m_calls, m_fd, TIOCSERGETLSR, &lsr) == 0;

        DCB dcb = DefaultDcb();
        if (int e = GetTtyLine(m_calls, m_fd, dcb))
            return OpenError(PortStep::Configure, e);
        // A fresh terminal is in cooked mode with echo; raw mode comes first.
        if (DWORD e = apply(dcb))
            return e;
        // A queue the reader posts to after input watches the input too.
        m_cue = InputCue::Watch(m_fd);
        if (m_hasLines) {
            InstallCancelHandler();
            m_lineWatch = LineWatch::Wait;
            m_lineHelper.thread = std::thread([this] { lineLoop(); });
            m_drainHelper.thread = std::thread([this] { drainLoop(); });
        }
        return ERROR_SUCCESS;
    }

    DWORD setState(const DCB& dcb) override
    {
        return whenOpen([&] { return apply(dcb); });
    }

    DWORD setBreak(bool on) override
    {
        std::lock_guard lock(m_mutex);
        if (DWORD e = check())
            return e;
        return ioctlResult(on ? CE_TTY_IOCTL(m_calls, m_fd, TIOCSBRK, nullptr)
                              : CE_TTY_IOCTL(m_calls, m_fd, TIOCCBRK, nullptr));
    }

    DWORD modemStatus(DWORD& status) override
    {
        std::lock_guard lock(m_mutex);
        if (DWORD e = check())
            return e;
        int bits = 0;
        if (DWORD e = ioctlResult(CE_TTY_IOCTL(m_calls, m_fd, TIOCMGET, &bits)))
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
        case SETBREAK: return ioctlResult(CE_TTY_IOCTL(m_calls, m_fd, TIOCSBRK, nullptr));
        case CLRBREAK: return ioctlResult(CE_TTY_IOCTL(m_calls, m_fd, TIOCCBRK, nullptr));
        case SETXOFF: return ioctlResult(CE_TTY_IOCTL(m_calls, m_fd, TCXONC, TCOOFF));
        case SETXON: return ioctlResult(CE_TTY_IOCTL(m_calls, m_fd, TCXONC, TCOON));
        default: return ERROR_INVALID_PARAMETER;
        }
        bool set = function == SETDTR || function == SETRTS;
        return ioctlResult(set ? CE_TTY_IOCTL(m_calls, m_fd, TIOCMBIS, &bit) : CE_TTY_IOCTL(m_calls, m_fd, TIOCMBIC, &bit));
    }

private:
    enum class LineWatch { None, Wait, Sample };

    void stopHelpers(std::unique_lock<std::mutex>& lock) override
    {
        kick(lock, m_lineHelper);
        kick(lock, m_drainHelper);
    }

    void release(std::unique_lock<std::mutex>& lock) override
    {
        lock.unlock();
        if (m_lineHelper.thread.joinable())
            m_lineHelper.thread.join();
        if (m_drainHelper.thread.joinable())
            m_drainHelper.thread.join();
        lock.lock();
        if (m_cue) {
            m_cue->forget();
            m_cue.reset();
        }
        CE_TTY_IOCTL(m_calls, m_fd, TIOCNXCL, nullptr);
        m_calls.close(m_fd);
        m_fd = -1;
        ReleaseUucpLock(m_lock);
        std::lock_guard open(g_openLock);
        g_openDevices.erase(m_device);
    }

    DWORD ioctlResult(int rc)
    {
        if (rc == 0)
            return ERROR_SUCCESS;
        bool gone = false;
        DWORD error = CallError(errno, gone);
        if (gone)
            markGone();
        return error;
    }

    // The DCB as termios: raw mode, with parity errors and breaks marked in
    // the byte stream (PARMRK) only while parity checking or error-character
    // replacement needs to know which byte was hit.
    //
    // The driver encodes a byte when it takes it in, so a change between
    // the two encodings (a lone 0xFF, or 0xFF doubled) must not meet bytes
    // it took in the old one: everything it holds is taken apart in the old
    // mode first, however full the queue. A byte that arrives between that
    // read and the change would still be read in the new mode, so once the
    // mode has changed the stream stays marked for the rest of the opening:
    // without parity checking only 0xFF is doubled (PARMRK alone, errors
    // from the counters as in raw mode), and later changes leave the
    // encoding of data as it is.
    DWORD apply(const DCB& requested)
    {
        if (DWORD e = ValidateLine(requested))
            return e;
        bool marked = WantsMarkedMode(requested) || m_keepMarked;
        if (m_configured && marked != m_marked) {
            pullInput(true);
            m_keepMarked = true;
            marked = true;
        }
        if (int e = SetTtyLine(m_calls, m_fd, requested, marked, m_hasLines)) {
            if (e == EINVAL)
                return ERROR_INVALID_PARAMETER;
            errno = e;
            return ioctlResult(-1);
        }
        int dtr = TIOCM_DTR;
        int rts = TIOCM_RTS;
        // Pseudo-terminals have no control lines; that is no reason to refuse
        // the configuration.
        if (m_hasLines) {
            CE_TTY_IOCTL(m_calls, m_fd, requested.fDtrControl == DTR_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &dtr);
            CE_TTY_IOCTL(m_calls, m_fd, requested.fRtsControl == RTS_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &rts);
        }
        m_dcb = requested;
        m_dcb.DCBlength = sizeof(DCB);
        m_filter.configure(m_dcb, marked);
        m_marked = marked;
        m_checking = WantsMarkedMode(m_dcb);
        m_configured = true;
        return ERROR_SUCCESS;
    }

    // Events are raised with a wake-up (BufferedPort::raise): input pulled
    // in by ClearCommError, ReadFile or a change of mode leaves the driver
    // empty, and nothing on the device would wake a waiter blocked in poll.
    void lineError(DWORD flag)
    {
        m_errors |= flag;
        raise(EV_ERR);
    }

    void process(const BYTE* bytes, size_t count)
    {
        ReceiveFilter::Result result = m_filter.process(bytes, count, m_input.bytes);
        m_errors |= result.errors;
        raise(result.events);
    }

    // In raw mode a break or a line error leaves no trace in the stream:
    // the counters are read even while nothing arrives.
    bool countsWanted() const { return m_countsSupported && !inBandErrors() && (m_mask & (EV_BREAK | EV_ERR)); }
    // Errored bytes and breaks come marked in the stream.
    bool inBandErrors() const { return m_marked && m_checking; }

    // Moves what the driver holds into the input queue, without blocking.
    void pullInput() override { pullInput(false); }

    // `all`: everything, beyond the queue's limit (a change of mode).
    void pullInput(bool all)
    {
        if (m_gone || m_closed)
            return;
        BYTE chunk[kLineDisciplineBuffer];
        while (all || !inputFull()) {
            size_t room = all ? sizeof chunk : std::min(sizeof chunk, m_inputLimit - inputSize());
            ssize_t n = m_calls.read(m_fd, chunk, room);
            if (n > 0) {
                // Overruns leave no mark in the stream; the counters show them.
                if (m_countsSupported)
                    sampleCounts();
                process(chunk, static_cast<size_t>(n));
                // A read shorter than a full buffer took all the driver had;
                // asking again would only cost a system call that finds
                // nothing. A full one may have left more in the driver's
                // buffers, which the next read fetches at once (the kernel
                // moves it over for that read), so flooded input comes in
                // pieces of up to the queue's room per wake-up instead of
                // 4 KiB. That read is made only while a full buffer's worth
                // of room is left: one for the last few bytes would wait,
                // with the port locked, for the kernel to move a whole
                // buffer over, and take a handful of it.
                if (size_t(n) < kFullRead || (!all && inputSize() + kFullRead > m_inputLimit))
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

    // The driver is read only for what the queue cannot give; after a wait
    // the queue already holds what the driver had.
    void pullInputFor(size_t wanted) override
    {
        if (inputSize() < wanted)
            pullInput();
    }

    void sampleCounts()
    {
        serial_icounter_struct c {};
        if (CE_TTY_IOCTL(m_calls, m_fd, TIOCGICOUNT, &c) != 0)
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
        unsigned frame = unsigned(c.frame - m_counts.frame);
        unsigned parity = unsigned(c.parity - m_counts.parity);
        if (inBandErrors()) {
            // Marked bytes carry the errors; the counts say which kind.
            m_filter.countErrors(frame, parity);
        } else {
            if (frame)
                lineError(CE_FRAME);
            if (parity && m_dcb.fParity)
                lineError(CE_RXPARITY);
            if (c.brk != m_counts.brk) {
                m_errors |= CE_BREAK;
                raise(EV_BREAK);
            }
        }
        m_counts = c;
    }

    // Line changes from the levels: used where TIOCMIWAIT is missing, and
    // after it woke, for drivers whose counters do not move.
    void sampleLevels()
    {
        int bits = 0;
        if (CE_TTY_IOCTL(m_calls, m_fd, TIOCMGET, &bits) != 0)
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

    void sampleLines()
    {
        if (m_countsSupported)
            sampleCounts();
        sampleLevels();
    }

    // Hands queued output to the driver as far as it takes it; false when
    // the device has gone.
    bool flushOutput() override
    {
        bool moved = false;
        while (!m_output.empty() && !m_gone) {
            ssize_t n = m_calls.write(m_fd, m_output.data(), m_output.size());
            if (n > 0) {
                m_output.erase(m_output.begin(), m_output.begin() + n);
                moved = true;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                break;
            markGone();
        }
        if (moved) {
            ++m_writeGeneration;
            requestDrain();
        }
        return !m_gone;
    }

    // The driver takes what it has room for; the rest waits in our queue,
    // so flow control held by the far end never blocks the writer while
    // the queue has room.
    Output takeOutput(const BYTE* data, size_t count, DWORD& written) override
    {
        if (m_output.empty()) {
            ssize_t n = m_calls.write(m_fd, data, count);
            if (n > 0) {
                written += static_cast<DWORD>(n);
                return Output::Taken;
            }
            if (n < 0 && errno == EINTR)
                return Output::Taken;
            if (n < 0 && errno != EAGAIN) {
                if (IsGoneErrno(errno))
                    markGone();
                return Output::Failed;
            }
        }
        if (m_output.size() >= m_outputLimit)
            return Output::Full;
        size_t take = std::min<size_t>(count, m_outputLimit - m_output.size());
        m_output.insert(m_output.end(), data, data + take);
        written += static_cast<DWORD>(take);
        return Output::Taken;
    }

    short writeEvents() const override { return POLLOUT; }

    void wrote() override
    {
        m_txPending = true;
        ++m_writeGeneration;
        requestDrain();
        sampleDrain();
        // A waiter blocked before this write must look again: the
        // transmitter may already be empty, and a pending drain or queued
        // output changes what it polls for.
        wakeAll();
    }

    // EV_TXEMPTY on a pseudo-terminal: once our queue and the driver's have
    // drained (the far end has taken the bytes).
    void sampleDrain() override
    {
        if (m_hasLines || !m_txPending || m_gone || !m_output.empty())
            return;
        int queued = 0;
        if (CE_TTY_IOCTL(m_calls, m_fd, TIOCOUTQ, &queued) != 0 || queued == 0) {
            m_txPending = false;
            raise(EV_TXEMPTY);
        }
    }

    // On a device with lines, the drain helper finds out when the last bit
    // has left.
    void requestDrain()
    {
        if (!m_hasLines || !m_txPending || !m_output.empty())
            return;
        m_drainWanted = true;
        m_helperCv.notify_all();
    }

    void markGone() override
    {
        m_gone = true;
        wakeAll();
        m_helperCv.notify_all();
        // The kernel wakes helpers of a vanished device itself; one signal
        // covers a driver that does not.
        for (Helper* h : { &m_lineHelper, &m_drainHelper })
            if (h->inCall)
                pthread_kill(h->id, CeSerialCancelSignal());
    }

    // Makes the helper leave its blocking call and look at the port's state
    // again: the signal is repeated until the helper has seen this kick, as
    // one sent just before it entered the call would be lost.
    void kick(std::unique_lock<std::mutex>& lock, Helper& helper)
    {
        uint64_t kick = ++helper.kicks;
        m_helperCv.notify_all();
        while (helper.inCall && helper.seen < kick) {
            pthread_kill(helper.id, CeSerialCancelSignal());
            m_helperCv.wait_for(lock, std::chrono::milliseconds(1));
        }
    }

    // The helper announces its call; it has then seen every kick so far.
    void enterCall(Helper& helper)
    {
        helper.id = pthread_self();
        helper.inCall = true;
        helper.seen = helper.kicks;
    }

    void leaveCall(Helper& helper)
    {
        helper.inCall = false;
        m_helperCv.notify_all();
    }

    // The line waiter: blocks in TIOCMIWAIT for the lines of the mask and
    // wakes the event waiters with what changed.
    void lineLoop()
    {
        UnblockCancelSignal();
        std::unique_lock lock(m_mutex);
        while (!m_closed && !m_gone && m_lineWatch == LineWatch::Wait) {
            int bits = LineBits(m_mask);
            if (bits == 0) {
                m_lineHelper.seen = m_lineHelper.kicks;
                m_helperCv.wait(lock);
                continue;
            }
            enterCall(m_lineHelper);
            lock.unlock();
            int rc = m_calls.ioctlInterruptible(m_fd, TIOCMIWAIT, reinterpret_cast<void*>(uintptr_t(bits)),
                                                "TIOCMIWAIT");
            int error = errno;
            lock.lock();
            leaveCall(m_lineHelper);
            if (m_closed)
                break;
            if (rc == 0) {
                if (m_countsSupported)
                    sampleCounts();
                sampleLevels();
                wakeAll();
                continue;
            }
            if (error == EINTR)
                continue;
            if (IsGoneErrno(error)) {
                markGone();
                break;
            }
            // No TIOCMIWAIT in this driver: the waiters sample the levels.
            m_lineWatch = LineWatch::Sample;
            SerialDebug("no TIOCMIWAIT: line levels are sampled every %d ms", kLineSampleMs);
            wakeAll();
        }
    }

    // The drain helper: after a write, waits the line time of what the
    // driver holds, then asks the line-status register; where that cannot
    // tell, tcdrain blocks until the last bit has left. EV_TXEMPTY follows.
    void drainLoop()
    {
        UnblockCancelSignal();
        prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
        std::unique_lock lock(m_mutex);
        while (!m_closed && !m_gone) {
            if (!m_drainWanted) {
                m_drainHelper.seen = m_drainHelper.kicks;
                m_helperCv.wait(lock);
                continue;
            }
            m_drainWanted = false;
            uint64_t generation = m_writeGeneration;
            bool empty = false;
            if (m_lsrSupported) {
                int queued = 0;
                CE_TTY_IOCTL(m_calls, m_fd, TIOCOUTQ, &queued);
                double seconds = FrameBits(m_dcb) * (std::max(queued, 0) + 1) / std::max<DWORD>(m_dcb.BaudRate, 1);
                auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
                m_helperCv.wait_until(lock, until, [&] { return m_closed || m_gone; });
                if (m_closed || m_gone)
                    break;
                int lsr = 0;
                queued = 0;
                empty = CE_TTY_IOCTL(m_calls, m_fd, TIOCSERGETLSR, &lsr) == 0 && (lsr & TIOCSER_TEMT)
                    && CE_TTY_IOCTL(m_calls, m_fd, TIOCOUTQ, &queued) == 0 && queued == 0;
            }
            int rc = 0;
            int error = 0;
            if (!empty) {
                enterCall(m_drainHelper);
                lock.unlock();
                rc = m_calls.tcdrain(m_fd);
                error = errno;
                lock.lock();
                leaveCall(m_drainHelper);
            }
            if (m_closed)
                break;
            if (rc != 0 && error == EINTR) {
                // Kicked (a purge or the close): look again.
                m_drainWanted = m_txPending;
                continue;
            }
            if (rc != 0 && IsGoneErrno(error)) {
                markGone();
                break;
            }
            if (m_writeGeneration != generation || !m_output.empty()) {
                // More went out meanwhile; its own request follows.
                m_drainWanted = m_drainWanted || m_output.empty();
                continue;
            }
            if (m_txPending) {
                m_txPending = false;
                raise(EV_TXEMPTY);
                wakeAll();
            }
        }
    }

    // The device's poll result is the caller's to act on.
    short block(std::unique_lock<std::mutex>& lock, short events, int timeoutMs) override
    {
        return blockSharing(lock, events, timeoutMs, nullptr);
    }

    // block, as the port's event waiter: with a cue, a thread that watches
    // it wakes with this one, and sees the input only while the driver still
    // holds it, so it is signalled before anything is read.
    short blockSharing(std::unique_lock<std::mutex>& lock, short events, int timeoutMs, InputCue* cue)
    {
        return m_waiters.block(lock, m_gone ? -1 : m_fd, events, timeoutMs,
                               [&](pollfd* fds, unsigned long n, int ms) {
                                   if (!cue)
                                       return m_calls.poll(fds, n, ms);
                                   cue->waiting();
                                   int rc = m_calls.poll(fds, n, ms);
                                   cue->waited();
                                   if (rc > 0 && (fds[0].revents & POLLIN))
                                       cue->letWatchersSee();
                                   return rc;
                               });
    }

    short readEvents() const override { return inputFull() ? 0 : POLLIN; }

    // The driver is read only when poll said it holds input: one read per
    // wake-up, none to find out that nothing is there.
    void refresh(bool readable) override
    {
        if (readable)
            pullInput();
        flushOutput();
        if ((m_mask & kLineEvents) && m_lineWatch == LineWatch::Sample)
            sampleLines();
        if (countsWanted() && !readable)
            sampleCounts();
        sampleDrain();
    }

    bool waitForEvents(std::unique_lock<std::mutex>& lock) override
    {
        int timeout = -1;
        auto atMost = [&](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
        if (m_txPending && (m_mask & EV_TXEMPTY) && !m_hasLines)
            atMost(kDrainSampleMs);
        if ((m_mask & kLineEvents) && m_lineWatch == LineWatch::Sample)
            atMost(kLineSampleMs);
        if (countsWanted())
            atMost(kCountSampleMs);
        short want = readEvents() | (m_output.empty() ? 0 : POLLOUT);
        short revents = blockSharing(lock, want, timeout, m_cue.get());
        if (revents & kHangUpEvents)
            hangUp();
        if (revents & POLLIN)
            SetThreadInputCue(m_cue);
        return revents & POLLIN;
    }

    // The line waiter waits for the lines of the mask: it starts again with
    // the new ones.
    void maskChanged(std::unique_lock<std::mutex>& lock, DWORD old) override
    {
        if (LineBits(old) != LineBits(m_mask))
            kick(lock, m_lineHelper);
    }

    void clearQueues(DWORD flags) override
    {
        if (flags & PURGE_RXCLEAR) {
            CE_TTY_IOCTL(m_calls, m_fd, TCFLSH, TCIFLUSH);
            m_input.clear();
            m_filter.reset();
        }
        if (flags & PURGE_TXCLEAR) {
            CE_TTY_IOCTL(m_calls, m_fd, TCFLSH, TCOFLUSH);
            m_output.clear();
            requestDrain();
        }
    }

    DWORD outputQueued() override
    {
        DWORD queued = static_cast<DWORD>(m_output.size());
        int driver = 0;
        if (m_txPending && CE_TTY_IOCTL(m_calls, m_fd, TIOCOUTQ, &driver) == 0 && driver > 0)
            queued += static_cast<DWORD>(driver);
        return queued;
    }

    TtyCalls m_calls;
    std::condition_variable m_helperCv;
    int m_fd { -1 };
    std::shared_ptr<InputCue> m_cue;
    dev_t m_device { 0 };
    // The UUCP lock file taken for the port, removed when it closes.
    UucpLock m_lock;

    bool m_marked { false };
    // The DCB checks parity: marks in the stream carry errors and breaks.
    bool m_checking { false };
    // The mode changed once: the stream stays marked (see apply).
    bool m_keepMarked { false };
    bool m_configured { false };

    std::vector<BYTE> m_output;
    ReceiveFilter m_filter;
    bool m_txPending { false };
    uint64_t m_writeGeneration { 0 };
    bool m_drainWanted { false };

    bool m_hasLines { false };
    bool m_countsSupported { false };
    bool m_lsrSupported { false };
    LineWatch m_lineWatch { LineWatch::None };
    int m_lastModem { 0 };
    serial_icounter_struct m_counts {};
    Helper m_lineHelper;
    Helper m_drainHelper;
};

// One open attempt: a failed step gives the error of the table, and its
// reason goes to the diagnostic and, with the path, to `why`.
struct Opening {
    const std::string& path;
    std::string* why;

    DWORD refuse(PortStep step, int error, const std::string& reason = {})
    {
        DWORD result = OpenError(step, error);
        std::string text = reason.empty() ? OpenErrorReason(step, error) : reason;
        if (step == PortStep::Open && (error == EACCES || error == EPERM))
            text += DescribeOpeners(path);
        std::string name = step == PortStep::Lock && error == EWOULDBLOCK ? "EWOULDBLOCK" : ErrnoName(error);
        SerialDebug("%s: %s (%s): error %u", path.c_str(), text.c_str(), name.c_str(), unsigned(result));
        if (why)
            *why = path + ": " + text;
        return result;
    }

    DWORD refuse(const std::string& reason, DWORD result)
    {
        SerialDebug("%s: %s: error %u", path.c_str(), reason.c_str(), unsigned(result));
        if (why)
            *why = path + ": " + reason;
        return result;
    }
};

} // namespace

int CeSerialCancelSignal() { return SIGRTMIN + 6; }

bool WantsMarkedMode(const DCB& dcb) { return dcb.fParity || dcb.fErrorChar; }

DWORD OpenTty(const std::string& path, std::shared_ptr<SerialPort>& port, std::string* why)
{
    Opening opening { path, why };
    // Terminal programs mark the port they use with a lock file; one whose
    // process lives holds the port. Ours is taken before the open, as
    // theirs is, so that neither side opens a port the other holds.
    UucpLock lock = TakeUucpLock(path);
    if (lock.state == UucpLock::Held)
        return opening.refuse(DescribeProcess(lock.holder) + ", as its lock file " + lock.file + " says",
                              ERROR_ACCESS_DENIED);
    std::shared_ptr<TtyKernel> kernel = CurrentTtyKernel();
    TtyCalls calls(kernel);
    int fd = calls.open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        ReleaseUucpLock(lock);
        return opening.refuse(PortStep::Open, error, error == EISDIR ? "not a serial device (a directory)" : "");
    }
    // Everything from here is decided on the descriptor, never on the name
    // again, so the device cannot change under the checks.
    auto fail = [&](DWORD error) {
        calls.close(fd);
        ReleaseUucpLock(lock);
        return error;
    };
    struct stat st {};
    if (calls.fstat(fd, &st) != 0)
        return fail(opening.refuse(PortStep::Configure, errno));
    if (!S_ISCHR(st.st_mode))
        return fail(opening.refuse(std::string("not a serial device (") + DescribeFileKind(st.st_mode) + ")",
                                   kNotASerialDevice));
    {
        std::lock_guard lock(g_openLock);
        if (g_openDevices.count(st.st_rdev))
            return fail(opening.refuse("already open in this process", ERROR_ACCESS_DENIED));
        g_openDevices.insert(st.st_rdev);
    }
    auto release = [&](DWORD error) {
        {
            std::lock_guard lock(g_openLock);
            g_openDevices.erase(st.st_rdev);
        }
        return fail(error);
    };
    // The lock is the claim: of two processes that opened the port at once,
    // one gets it and the other fails here. TIOCEXCL then keeps out openers
    // that do not lock; one already set means another process holds it.
    if (calls.flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK && errno != EINVAL) {
        int error = errno;
        return release(opening.refuse(PortStep::Lock, error, error == EWOULDBLOCK ? DescribeHolder(st.st_rdev) : ""));
    }
    int exclusive = 0;
    if (CE_TTY_IOCTL(calls, fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
        return release(opening.refuse(PortStep::Lock, EBUSY, DescribeHolder(st.st_rdev) + " (in exclusive mode)"));
    if (CE_TTY_IOCTL(calls, fd, TIOCEXCL, nullptr) != 0) {
        int error = errno == EINVAL ? ENOTTY : errno;
        return release(opening.refuse(PortStep::Configure, error,
                                      error == ENOTTY ? "not a serial device (no terminal)" : ""));
    }
    if (ShouldFailAllocation()) {
        CE_TTY_IOCTL(calls, fd, TIOCNXCL, nullptr);
        return release(opening.refuse("out of memory", ERROR_NOT_ENOUGH_MEMORY));
    }
    auto tty = std::make_shared<TtyPort>(kernel, fd, st.st_rdev, std::move(lock));
    // From here the port owns the descriptor and the entry in the open set.
    if (DWORD e = tty->start()) {
        tty->close();
        return opening.refuse("not a serial device (the terminal refused its settings)", e);
    }
    SerialDebug("%s: open", path.c_str());
    port = std::move(tty);
    return ERROR_SUCCESS;
}

} // namespace ce
