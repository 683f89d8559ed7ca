#include "serial/SimulatedDevice.h"

#include "serial/SerialPort.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include <sys/prctl.h>

namespace ce {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t OpIndex(SimulatedOp op) { return static_cast<size_t>(op); }
constexpr size_t kOpCount = 7;

// The last stretch before a line-timing deadline is spun rather than slept:
// a sleeping thread wakes tens of microseconds late, which at high baud rates
// is a whole character time.
constexpr auto kSpinBeforeDeadline = std::chrono::microseconds(100);

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

// Sets the calling thread's timer slack to the minimum for a scope, so that a
// timed wait ends when asked rather than up to the default 50 us later.
class PreciseTimers {
public:
    PreciseTimers()
        : m_previous(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0))
    {
        if (m_previous > 1)
            prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    }
    ~PreciseTimers()
    {
        if (m_previous > 1)
            prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(m_previous), 0, 0, 0);
    }
    PreciseTimers(const PreciseTimers&) = delete;
    PreciseTimers& operator=(const PreciseTimers&) = delete;

private:
    long m_previous;
};

} // namespace

struct SimulatedDevice::Impl {
    Options options;

    mutable std::mutex mutex;
    std::condition_variable changed;

    // Input line levels belong to the far end and outlive openings.
    bool cts { false };
    bool dsr { false };
    bool ring { false };
    bool rlsd { false };
    bool unplugged { false };

    bool open { false };
    uint64_t session { 0 };
    DWORD opens { 0 };
    bool dtr { false };
    bool rts { false };
    bool breaking { false };
    DWORD mask { 0 };
    uint64_t maskGeneration { 0 };
    uint64_t abortGeneration { 0 };
    DWORD events { 0 };
    DWORD errors { 0 };
    bool goneReported { false };

    std::deque<BYTE> input;
    // With timing: bytes waiting for the shifter, and the byte in it.
    std::deque<BYTE> output;
    bool shifterBusy { false };
    BYTE shifterByte { 0 };
    Clock::time_point shifterDone {};

    std::string written;
    std::optional<DCB> lastDcb;
    DCB dcb { DefaultDcb() };
    COMMTIMEOUTS timeouts {};
    DWORD purges { 0 };
    DWORD purgeFlags { 0 };

    DWORD busy[kOpCount] {};
    std::optional<DWORD> failure[kOpCount];

    // Waits for a change or until `deadline` (a moment of the line model),
    // whichever comes first, and wakes close to the deadline: a precise timed
    // wait, then a short spin with the mutex released. The caller looks at
    // the state again either way.
    void waitPrecisely(std::unique_lock<std::mutex>& lock, Clock::time_point deadline)
    {
        Clock::time_point spinFrom = deadline - kSpinBeforeDeadline;
        if (Clock::now() < spinFrom) {
            PreciseTimers precise;
            if (changed.wait_until(lock, spinFrom) == std::cv_status::no_timeout)
                return;
        }
        lock.unlock();
        while (Clock::now() < deadline)
            CpuRelax();
        lock.lock();
    }

    void raise(DWORD event)
    {
        if (mask & event)
            events |= event;
        changed.notify_all();
    }

    // A pending one-shot failure or busy count of op, consumed; 0 when none.
    DWORD injected(SimulatedOp op)
    {
        size_t i = OpIndex(op);
        if (busy[i] > 0) {
            --busy[i];
            return ERROR_DEVICE_NOT_AVAILABLE;
        }
        if (failure[i]) {
            DWORD error = *failure[i];
            failure[i].reset();
            return error;
        }
        return ERROR_SUCCESS;
    }

    void receive(const BYTE* bytes, size_t count)
    {
        if (!open)
            return;
        bool any = false;
        for (size_t i = 0; i < count; ++i) {
            BYTE b = bytes[i];
            if (b == 0 && dcb.fNull)
                continue;
            if (b == static_cast<BYTE>(dcb.EvtChar))
                raise(EV_RXFLAG);
            input.push_back(b);
            any = true;
        }
        if (any)
            raise(EV_RXCHAR);
    }

    void setCts(bool level)
    {
        if (cts == level)
            return;
        cts = level;
        if (open)
            raise(EV_CTS);
    }

    void setDsr(bool level)
    {
        if (dsr == level)
            return;
        dsr = level;
        if (open)
            raise(EV_DSR);
    }

    void setDtr(bool level)
    {
        dtr = level;
        if (options.loopback)
            setDsr(level);
    }

    void setRts(bool level)
    {
        rts = level;
        if (options.loopback)
            setCts(level);
    }

    Clock::duration frameTime() const
    {
        double seconds = FrameBits(dcb) / std::max<DWORD>(dcb.BaudRate, 1);
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    // Moves the front of the holding queue into the free shifter at `start`.
    void load(Clock::time_point start)
    {
        shifterByte = output.front();
        output.pop_front();
        shifterBusy = true;
        shifterDone = start + frameTime();
        if (output.empty())
            raise(EV_TXEMPTY);
    }

    // Brings the line model up to `now`: bytes whose line time has passed
    // leave the shifter (and come back in loopback) and the next one moves in
    // at the moment the shifter freed, so back-to-back bytes leave no gap.
    void advance(Clock::time_point now)
    {
        while (shifterBusy && shifterDone <= now) {
            shifterBusy = false;
            Clock::time_point freed = shifterDone;
            if (options.loopback)
                receive(&shifterByte, 1);
            if (!output.empty())
                load(freed);
        }
    }

    void resetLine()
    {
        input.clear();
        output.clear();
        shifterBusy = false;
        events = 0;
        errors = 0;
    }
};

// The handle-table object of one opening of a simulated device.
class SimulatedPort final : public SerialPort {
public:
    SimulatedPort(std::shared_ptr<SimulatedDevice> device, uint64_t session)
        : m_device(std::move(device))
        , m_session(session)
    {
    }

    void close() override
    {
        auto& d = impl();
        std::lock_guard lock(d.mutex);
        if (!mine(d))
            return;
        d.open = false;
        d.dtr = false;
        d.rts = false;
        d.breaking = false;
        d.mask = 0;
        ++d.maskGeneration;
        d.resetLine();
        d.changed.notify_all();
    }

    DWORD getState(DCB& dcb) override
    {
        auto& d = impl();
        std::lock_guard lock(d.mutex);
        if (DWORD e = check(d))
            return e;
        dcb = d.dcb;
        return ERROR_SUCCESS;
    }

    DWORD setState(const DCB& dcb) override
    {
        auto& d = impl();
        std::lock_guard lock(d.mutex);
        if (DWORD e = check(d))
            return e;
        d.lastDcb = dcb;
        if (DWORD e = d.injected(SimulatedOp::Config))
            return e;
        if (DWORD e = ValidateDcb(dcb))
            return e;
        d.advance(Clock::now());
        d.dcb = dcb;
        d.dcb.DCBlength = sizeof(DCB);
        applyControlLines(d);
        return ERROR_SUCCESS;
    }

    DWORD getMask(DWORD& mask) override
    {
        auto& d = impl();
        std::lock_guard lock(d.mutex);
        if (DWORD e = check(d))
            return e;
        mask = d.mask;
        return ERROR_SUCCESS;
    }

    DWORD setMask(DWORD mask) override
    {
        auto& d = impl();
        std::lock_guard lock(d.mutex);
        if (!mine(d))
            return ERROR_INVALID_HANDLE;
        // A pending wait returns whatever the outcome, so that a closing
        // caller can always wake its reader.
        ++d.maskGeneration;
        d.changed.notify_all();
        if (d.unplugged)
            return ERROR_GEN_FAILURE;
        if (DWORD e = d.injected(SimulatedOp::Mask))
            return e;
        d.mask = mask & EV_ALL_EVENTS;
        d.events = 0;
        return ERROR_SUCCESS;
    }

    DWORD waitEvent(DWORD& events) override
    {
        events = 0;
        auto& d = impl();
        std::unique_lock lock(d.mutex);
        if (DWORD e = check(d))
            return waitOnGone(d, lock, e);
        if (DWORD e = d.injected(SimulatedOp::Wait))
            return e;
        uint64_t generation = d.maskGeneration;
        for (;;) {
            if (!mine(d))
                return ERROR_INVALID_HANDLE;
            if (d.unplugged) {
                d.goneReported = true;
                return ERROR_GEN_FAILURE;
            }
            if (d.maskGeneration != generation)
                return ERROR_SUCCESS;
            d.advance(Clock::now());
            if (DWORD hit = d.events & d.mask) {
                d.events &= ~hit;
                events = hit;
                return ERROR_SUCCESS;
            }
            if (d.shifterBusy)
                d.waitPrecisely(lock, d.shifterDone);
            else
                d.changed.wait(lock);
        }
    }

    DWORD getTimeouts(COMMTIMEOUTS& timeouts) override
    {
        auto& d = impl();
        std::lock_guard lock(d.mutex);
        if (DWORD e = check(d))
            return e;
        timeouts = d.timeouts;
        return ERROR_SUCCESS;
    }

    DWORD setTimeouts(const COMMTIMEOUTS& timeouts) override
    {
        auto& d = impl();
        std::lock_guard lock(d.mutex);
        if (DWORD e = check(d))
            return e;
        if (DWORD e = d.injected(SimulatedOp::Timeouts))
            return e;
        d.timeouts = timeouts;
        return ERROR_SUCCESS;
    }

    DWORD setup(DWORD, DWORD) override
    {
        auto& d = impl();
        std::lock_guard lock(d.mutex);
        return check(d);
    }

    DWORD purge(DWORD flags) override
    {
        auto& d = impl();
        std::lock_guard lock(d.mutex);
        if (DWORD e = check(d))
            return e;
        if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
            return ERROR_INVALID_PARAMETER;
        ++d.purges;
        d.purgeFlags |= flags;
        if (flags & PURGE_RXCLEAR)
            d.input.clear();
        if (flags & PURGE_TXCLEAR)
            d.output.clear();
        if (flags & (PURGE_RXABORT | PURGE_TXABORT)) {
            ++d.abortGeneration;
            d.changed.notify_all();
        }
        return ERROR_SUCCESS;
    }

    DWORD clearError(DWORD& errors, COMSTAT& stat) override
    {
        auto& d = impl();
        std::lock_guard lock(d.mutex);
        if (DWORD e = check(d))
            return e;
        d.advance(Clock::now());
        errors = d.errors;
        d.errors = 0;
        stat = COMSTAT {};
        stat.cbInQue = static_cast<DWORD>(d.input.size());
        stat.cbOutQue = static_cast<DWORD>(d.output.size());
        return ERROR_SUCCESS;
    }

    DWORD read(BYTE* buffer, DWORD count, DWORD& got) override
    {
        got = 0;
        auto& d = impl();
        std::unique_lock lock(d.mutex);
        if (DWORD e = check(d))
            return e;
        if (DWORD e = d.injected(SimulatedOp::Read))
            return e;
        ReadPlan plan = PlanRead(d.timeouts, count);
        uint64_t aborts = d.abortGeneration;
        Clock::time_point lastByte = Clock::now();
        for (;;) {
            d.advance(Clock::now());
            DWORD take = static_cast<DWORD>(std::min<size_t>(count - got, d.input.size()));
            if (take > 0) {
                std::copy_n(d.input.begin(), take, buffer + got);
                d.input.erase(d.input.begin(), d.input.begin() + take);
                got += take;
                lastByte = Clock::now();
            }
            if (got == count || plan.immediate || (plan.returnOnAny && got > 0))
                return ERROR_SUCCESS;
            Clock::time_point timeoutAt = Clock::time_point::max();
            if (plan.deadline)
                timeoutAt = *plan.deadline;
            if (plan.intervalMs > 0 && got > 0)
                timeoutAt = std::min(timeoutAt, lastByte + std::chrono::milliseconds(plan.intervalMs));
            if (Clock::now() >= timeoutAt)
                return ERROR_SUCCESS;
            if (d.shifterBusy && d.shifterDone < timeoutAt)
                d.waitPrecisely(lock, d.shifterDone);
            else if (timeoutAt == Clock::time_point::max())
                d.changed.wait(lock);
            else
                d.changed.wait_until(lock, timeoutAt);
            if (!mine(d))
                return ERROR_INVALID_HANDLE;
            if (d.unplugged)
                return got > 0 ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
            if (d.abortGeneration != aborts)
                return ERROR_OPERATION_ABORTED;
        }
    }

    DWORD write(const BYTE* buffer, DWORD count, DWORD& written) override
    {
        written = 0;
        auto& d = impl();
        std::lock_guard lock(d.mutex);
        if (DWORD e = check(d))
            return e;
        if (DWORD e = d.injected(SimulatedOp::Write))
            return e;
        Clock::time_point now = Clock::now();
        d.advance(now);
        d.written.append(reinterpret_cast<const char*>(buffer), count);
        written = count;
        if (count == 0)
            return ERROR_SUCCESS;
        if (!d.options.timing) {
            if (d.options.loopback)
                d.receive(buffer, count);
            d.raise(EV_TXEMPTY);
            return ERROR_SUCCESS;
        }
        d.output.insert(d.output.end(), buffer, buffer + count);
        if (!d.shifterBusy)
            d.load(now);
        d.changed.notify_all();
        return ERROR_SUCCESS;
    }

    DWORD setBreak(bool on) override
    {
        auto& d = impl();
        std::lock_guard lock(d.mutex);
        if (DWORD e = check(d))
            return e;
        d.breaking = on;
        if (d.options.loopback && on) {
            d.errors |= CE_BREAK;
            d.raise(EV_BREAK);
        }
        return ERROR_SUCCESS;
    }

    DWORD modemStatus(DWORD& status) override
    {
        auto& d = impl();
        std::lock_guard lock(d.mutex);
        if (DWORD e = check(d))
            return e;
        status = (d.cts ? MS_CTS_ON : 0) | (d.dsr ? MS_DSR_ON : 0) | (d.ring ? MS_RING_ON : 0)
            | (d.rlsd ? MS_RLSD_ON : 0);
        return ERROR_SUCCESS;
    }

    DWORD escape(DWORD function) override
    {
        auto& d = impl();
        std::lock_guard lock(d.mutex);
        if (DWORD e = check(d))
            return e;
        switch (function) {
        case SETDTR: d.setDtr(true); return ERROR_SUCCESS;
        case CLRDTR: d.setDtr(false); return ERROR_SUCCESS;
        case SETRTS: d.setRts(true); return ERROR_SUCCESS;
        case CLRRTS: d.setRts(false); return ERROR_SUCCESS;
        case SETBREAK: d.breaking = true; return ERROR_SUCCESS;
        case CLRBREAK: d.breaking = false; return ERROR_SUCCESS;
        case SETXOFF:
        case SETXON: return ERROR_SUCCESS;
        default: return ERROR_INVALID_PARAMETER;
        }
    }

    void applyControlLines(SimulatedDevice::Impl& d)
    {
        d.setDtr(d.dcb.fDtrControl != DTR_CONTROL_DISABLE);
        d.setRts(d.dcb.fRtsControl != RTS_CONTROL_DISABLE);
    }

private:
    SimulatedDevice::Impl& impl() { return *m_device->m_impl; }
    bool mine(const SimulatedDevice::Impl& d) const { return d.open && d.session == m_session; }

    DWORD check(const SimulatedDevice::Impl& d) const
    {
        if (!mine(d))
            return ERROR_INVALID_HANDLE;
        if (d.unplugged)
            return ERROR_GEN_FAILURE;
        return ERROR_SUCCESS;
    }

    // A wait on a device that is gone fails at once the first time. Later
    // waits block until the mask changes or the handle closes and then fail,
    // so a caller that loops on the wait without looking at its result does
    // not spin.
    DWORD waitOnGone(SimulatedDevice::Impl& d, std::unique_lock<std::mutex>& lock, DWORD error)
    {
        if (error != ERROR_GEN_FAILURE || !d.goneReported) {
            d.goneReported = true;
            return error;
        }
        uint64_t generation = d.maskGeneration;
        d.changed.wait(lock, [&] { return !mine(d) || d.maskGeneration != generation; });
        return mine(d) ? ERROR_GEN_FAILURE : ERROR_INVALID_HANDLE;
    }

    std::shared_ptr<SimulatedDevice> m_device;
    uint64_t m_session { 0 };
};

SimulatedDevice::SimulatedDevice(Options options)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->options = options;
}

SimulatedDevice::~SimulatedDevice() = default;

std::shared_ptr<SimulatedDevice> SimulatedDevice::Create(Options options)
{
    return std::shared_ptr<SimulatedDevice>(new SimulatedDevice(options));
}

DWORD SimulatedDevice::open(std::shared_ptr<SerialPort>& port)
{
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    if (d.unplugged)
        return ERROR_FILE_NOT_FOUND;
    if (DWORD e = d.injected(SimulatedOp::Open))
        return e;
    if (d.open)
        return ERROR_ACCESS_DENIED;
    if (ShouldFailAllocation())
        return ERROR_NOT_ENOUGH_MEMORY;
    auto sim = std::make_shared<SimulatedPort>(shared_from_this(), d.session + 1);
    ++d.session;
    d.open = true;
    ++d.opens;
    d.mask = 0;
    d.goneReported = false;
    d.resetLine();
    d.timeouts = COMMTIMEOUTS {};
    sim->applyControlLines(d);
    port = std::move(sim);
    return ERROR_SUCCESS;
}

void SimulatedDevice::feed(const BYTE* bytes, size_t count)
{
    if (!bytes || count == 0)
        return;
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    if (d.unplugged)
        return;
    d.receive(bytes, count);
}

void SimulatedDevice::setLines(const Lines& lines)
{
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    if (lines.cts)
        d.setCts(*lines.cts);
    if (lines.dsr)
        d.setDsr(*lines.dsr);
    if (lines.ring && d.ring != *lines.ring) {
        d.ring = *lines.ring;
        if (d.open)
            d.raise(EV_RING);
    }
    if (lines.rlsd && d.rlsd != *lines.rlsd) {
        d.rlsd = *lines.rlsd;
        if (d.open)
            d.raise(EV_RLSD);
    }
}

void SimulatedDevice::lineError(DWORD ceFlags)
{
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    if (!d.open || ceFlags == 0)
        return;
    d.errors |= ceFlags;
    d.raise(EV_ERR);
}

void SimulatedDevice::sendBreak()
{
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    if (!d.open)
        return;
    d.errors |= CE_BREAK;
    d.raise(EV_BREAK);
}

bool SimulatedDevice::setBusy(SimulatedOp op, DWORD count)
{
    if (op != SimulatedOp::Open && op != SimulatedOp::Read && op != SimulatedOp::Write)
        return false;
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    d.busy[OpIndex(op)] = count;
    return true;
}

void SimulatedDevice::failNext(SimulatedOp op, DWORD error)
{
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    d.failure[OpIndex(op)] = error;
}

void SimulatedDevice::unplug()
{
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    d.unplugged = true;
    d.changed.notify_all();
}

std::string SimulatedDevice::written() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->written;
}

std::string SimulatedDevice::takeWritten(size_t maxBytes)
{
    std::lock_guard lock(m_impl->mutex);
    std::string out = m_impl->written.substr(0, maxBytes);
    m_impl->written.erase(0, out.size());
    return out;
}

std::optional<DCB> SimulatedDevice::lastDcb() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->lastDcb;
}

SimulatedDevice::State SimulatedDevice::state() const
{
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    d.advance(Clock::now());
    State s;
    s.open = d.open;
    s.dtr = d.dtr;
    s.rts = d.rts;
    s.breaking = d.breaking;
    s.mask = d.mask;
    s.purges = d.purges;
    s.purgeFlags = d.purgeFlags;
    s.inQueue = static_cast<DWORD>(d.input.size());
    s.outQueue = static_cast<DWORD>(d.output.size());
    s.cts = d.cts;
    s.dsr = d.dsr;
    s.ring = d.ring;
    s.rlsd = d.rlsd;
    s.unplugged = d.unplugged;
    return s;
}

DWORD SimulatedDevice::opens() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->opens;
}

} // namespace ce
