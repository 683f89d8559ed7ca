#include "serial/BufferedPort.h"

#include <algorithm>

namespace ce {

DWORD BufferedPort::ValidateLine(const DCB& dcb)
{
    if (DWORD e = ValidateDcb(dcb))
        return e;
    if (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5)
        return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

DWORD BufferedPort::check() const
{
    if (m_closed)
        return ERROR_INVALID_HANDLE;
    if (m_gone)
        return ERROR_GEN_FAILURE;
    return ERROR_SUCCESS;
}

DWORD BufferedPort::record(DWORD events)
{
    DWORD fresh = events & m_mask & ~m_events;
    m_events |= events & m_mask;
    return fresh;
}

void BufferedPort::raise(DWORD events)
{
    if (record(events))
        wakeAll();
}

void BufferedPort::close()
{
    std::unique_lock lock(m_mutex);
    if (m_closed)
        return;
    m_closed = true;
    wakeAll();
    stopHelpers(lock);
    m_waiters.waitIdle(lock);
    release(lock);
}

DWORD BufferedPort::getState(DCB& dcb)
{
    return whenOpen([&] { dcb = m_dcb; });
}

DWORD BufferedPort::getMask(DWORD& mask)
{
    return whenOpen([&] { mask = m_mask; });
}

DWORD BufferedPort::setMask(DWORD mask)
{
    std::unique_lock lock(m_mutex);
    if (m_closed)
        return ERROR_INVALID_HANDLE;
    // A pending wait returns whatever the outcome, so that a closing caller
    // can always wake its reader.
    ++m_maskGeneration;
    wakeAll();
    if (m_gone)
        return ERROR_GEN_FAILURE;
    DWORD old = m_mask;
    m_mask = mask & EV_ALL_EVENTS;
    m_events = 0;
    maskChanged(lock, old);
    return ERROR_SUCCESS;
}

DWORD BufferedPort::waitEvent(DWORD& events)
{
    events = 0;
    std::unique_lock lock(m_mutex);
    if (m_closed)
        return ERROR_INVALID_HANDLE;
    uint64_t generation = m_maskGeneration;
    if (m_gone)
        return waitOnGone(lock, generation);
    bool readable = false;
    for (;;) {
        if (m_closed)
            return ERROR_INVALID_HANDLE;
        if (m_maskGeneration != generation)
            return ERROR_SUCCESS;
        refresh(readable);
        if (DWORD hit = m_events & m_mask) {
            m_events &= ~hit;
            events = hit;
            return ERROR_SUCCESS;
        }
        if (m_gone) {
            m_goneReported = true;
            return ERROR_GEN_FAILURE;
        }
        readable = waitForEvents(lock);
    }
}

DWORD BufferedPort::waitOnGone(std::unique_lock<std::mutex>& lock, uint64_t generation)
{
    if (!m_goneReported) {
        m_goneReported = true;
        return ERROR_GEN_FAILURE;
    }
    // Later waits block until the mask changes or the handle closes and then
    // fail, so a caller that loops on the wait without looking at its result
    // does not spin.
    while (!m_closed && m_maskGeneration == generation)
        block(lock, 0, -1);
    return m_closed ? ERROR_INVALID_HANDLE : ERROR_GEN_FAILURE;
}

DWORD BufferedPort::getTimeouts(COMMTIMEOUTS& timeouts)
{
    return whenOpen([&] { timeouts = m_timeouts; });
}

DWORD BufferedPort::setTimeouts(const COMMTIMEOUTS& timeouts)
{
    return whenOpen([&] { m_timeouts = timeouts; });
}

DWORD BufferedPort::setup(DWORD inQueue, DWORD outQueue)
{
    return whenOpen([&] {
        m_inputLimit = std::max<size_t>(inQueue, kMinQueueLimit);
        m_outputLimit = std::max<size_t>(outQueue, kMinQueueLimit);
    });
}

DWORD BufferedPort::purge(DWORD flags)
{
    std::lock_guard lock(m_mutex);
    if (DWORD e = check())
        return e;
    if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return ERROR_INVALID_PARAMETER;
    clearQueues(flags);
    if (flags & (PURGE_RXABORT | PURGE_TXABORT)) {
        ++m_abortGeneration;
        wakeAll();
    }
    return ERROR_SUCCESS;
}

DWORD BufferedPort::clearError(DWORD& errors, COMSTAT& stat)
{
    std::lock_guard lock(m_mutex);
    // A port whose device has gone still counts what it received before,
    // so that a reader can take the last bytes; it fails once they are out.
    if (m_closed)
        return ERROR_INVALID_HANDLE;
    pullInputFor(1);
    flushOutput();
    sampleDrain();
    errors = m_errors;
    m_errors = 0;
    stat = COMSTAT {};
    stat.cbInQue = static_cast<DWORD>(inputSize());
    stat.cbOutQue = outputQueued();
    if (m_gone && errors == 0 && stat.cbInQue == 0)
        return ERROR_GEN_FAILURE;
    return ERROR_SUCCESS;
}

DWORD BufferedPort::read(BYTE* buffer, DWORD count, DWORD& got)
{
    got = 0;
    std::unique_lock lock(m_mutex);
    if (m_closed)
        return ERROR_INVALID_HANDLE;
    ReadPlan plan = PlanRead(m_timeouts, count);
    uint64_t aborts = m_abortGeneration;
    Clock::time_point lastByte = Clock::now();
    for (;;) {
        pullInputFor(count - got);
        bool full = inputFull();
        if (size_t take = m_input.take(buffer + got, count - got); take > 0) {
            got += static_cast<DWORD>(take);
            lastByte = Clock::now();
            // A full queue is not read from the device; a waiter in another
            // thread polls the device for input again once there is room.
            if (full)
                wakeAll();
        }
        if (got == 0 && m_gone)
            return ERROR_GEN_FAILURE;
        if (got == count || plan.immediate || (plan.returnOnAny && got > 0) || m_gone)
            return ERROR_SUCCESS;
        int timeout = ReadWaitMs(plan, got, lastByte);
        if (timeout == 0)
            return ERROR_SUCCESS;
        short revents = block(lock, readEvents(), timeout);
        if (m_closed)
            return ERROR_INVALID_HANDLE;
        if (m_abortGeneration != aborts)
            return ERROR_OPERATION_ABORTED;
        if (revents & kHangUpEvents)
            hangUp();
    }
}

DWORD BufferedPort::write(const BYTE* buffer, DWORD count, DWORD& written)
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
        // Queued output leaves first, so that the bytes keep their order.
        if (!flushOutput()) {
            result = ERROR_GEN_FAILURE;
            break;
        }
        Output taken = takeOutput(buffer + written, count - written, written);
        if (taken == Output::Failed) {
            result = ERROR_GEN_FAILURE;
            break;
        }
        if (taken == Output::Taken)
            continue;
        int timeout = -1;
        if (deadline) {
            timeout = MillisecondsLeft(*deadline);
            if (timeout == 0)
                break;
        }
        short revents = block(lock, writeEvents(), timeout);
        if (m_closed)
            return ERROR_INVALID_HANDLE;
        if (m_abortGeneration != aborts)
            return ERROR_OPERATION_ABORTED;
        if (revents & kHangUpEvents) {
            hangUp();
            result = ERROR_GEN_FAILURE;
            break;
        }
        writeWaited();
    }
    if (written > 0)
        wrote();
    return result;
}

} // namespace ce
