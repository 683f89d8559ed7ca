// The part of a serial port backend that does not depend on what carries
// the bytes: the handle's state (closed, device gone), the event mask and
// the events raised, the time-outs, the queue limits, the input queue and
// the error word, and the threads blocked in the port's calls. It answers
// the calls that only read or set that state, runs the loops of
// WaitCommEvent, ReadFile and WriteFile and the close; a backend supplies
// the device side through the hooks below, and its destructor calls
// close() while those hooks are still its own.
//
//     class TtyPort final : public BufferedPort {
//         void pullInput() override;           // device -> m_input, no blocking
//         short block(lock, events, ms) override;
//         ...
//     };
//
// Thread safety: every member is guarded by m_mutex; the hooks are called
// with it held, and block releases it while it waits.
#pragma once

#include "serial/PortWaiters.h"
#include "serial/SerialPort.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <type_traits>

namespace ce {

class BufferedPort : public SerialPort {
public:
    using Clock = std::chrono::steady_clock;

    // SetupComm cannot make a queue smaller than this.
    static constexpr size_t kMinQueueLimit = 16384;

    // Wakes every blocked call, waits until all have left, then lets the
    // backend release the device.
    void close() override;

    DWORD getState(DCB& dcb) override;
    DWORD getMask(DWORD& mask) override;
    DWORD setMask(DWORD mask) override;
    DWORD waitEvent(DWORD& events) override;
    DWORD getTimeouts(COMMTIMEOUTS& timeouts) override;
    DWORD setTimeouts(const COMMTIMEOUTS& timeouts) override;
    DWORD setup(DWORD inQueue, DWORD outQueue) override;
    DWORD purge(DWORD flags) override;
    DWORD clearError(DWORD& errors, COMSTAT& stat) override;
    DWORD read(BYTE* buffer, DWORD count, DWORD& got) override;
    DWORD write(const BYTE* buffer, DWORD count, DWORD& written) override;

protected:
    static constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL;

    // ValidateDcb, and 1.5 stop bits only with 5 data bits, which is all a
    // UART sends them with.
    static DWORD ValidateLine(const DCB& dcb);

    // ERROR_INVALID_HANDLE once closed, ERROR_GEN_FAILURE once the device
    // has gone, else 0.
    DWORD check() const;

    // Runs `f` under the lock once check() passes; returns the check's
    // error, or f's result (0 for an f without one).
    template <class F>
    DWORD whenOpen(F&& f)
    {
        std::lock_guard lock(m_mutex);
        if (DWORD e = check())
            return e;
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            f();
            return ERROR_SUCCESS;
        } else {
            return f();
        }
    }

    // Adds the events of the mask among `events`; returns those that were
    // not pending yet.
    DWORD record(DWORD events);
    // The same, and a waiter blocked in poll learns of fresh ones: nothing
    // on the device would wake it for an event another thread raised.
    void raise(DWORD events);

    void wakeAll() { m_waiters.wakeAll(); }

    size_t inputSize() const { return m_input.size(); }
    bool inputFull() const { return inputSize() >= m_inputLimit; }

    // Closing, after the blocked calls were woken: threads of the backend
    // that block without the waiters leave their calls.
    virtual void stopHelpers(std::unique_lock<std::mutex>& lock) { (void)lock; }
    // Closing, once no call is inside: the backend lets the device go.
    virtual void release(std::unique_lock<std::mutex>& lock) = 0;

    // Moves what the device holds into the input queue, without blocking.
    virtual void pullInput() = 0;
    // Before a read takes from the queue, or ClearCommError counts it:
    // brings in input while fewer than `wanted` bytes are queued.
    virtual void pullInputFor(size_t wanted)
    {
        (void)wanted;
        pullInput();
    }
    // Hands queued output to the device as far as it takes it; false when
    // the device has gone.
    virtual bool flushOutput() = 0;
    // Raises EV_TXEMPTY when the device has sent everything.
    virtual void sampleDrain() = 0;
    // What the output queues hold, for ClearCommError.
    virtual DWORD outputQueued() = 0;
    // The device has gone: every call fails from now on and every waiter
    // learns of it.
    virtual void markGone() = 0;
    // Poll saw the device hang up: what it still held is taken, then it is
    // gone.
    void hangUp()
    {
        pullInput();
        markGone();
    }

    // Waits, without the lock, for `events` on the device (none: only for a
    // wake-up) or `timeoutMs` (-1: no limit); returns the poll result that
    // the backend leaves to its caller.
    virtual short block(std::unique_lock<std::mutex>& lock, short events, int timeoutMs) = 0;
    // What a blocked ReadFile polls the device for.
    virtual short readEvents() const = 0;

    // One look of WaitCommEvent at the device before the events are
    // checked; `readable`: the last wait found input there.
    virtual void refresh(bool readable) = 0;
    // WaitCommEvent found nothing: waits for the device or a wake-up;
    // returns whether input arrived.
    virtual bool waitForEvents(std::unique_lock<std::mutex>& lock) = 0;

    // What a WriteFile does with the bytes it has left.
    enum class Output {
        Taken, // some went to the device or the output queue (or look again)
        Full, // none: the queue has no room; the write waits for it
        Failed, // the device refused them: the write fails
    };
    // Hands bytes of `data` to the device or queues them, adding to
    // `written` what was taken.
    virtual Output takeOutput(const BYTE* data, size_t count, DWORD& written) = 0;
    // What a WriteFile waiting for room polls the device for.
    virtual short writeEvents() const = 0;
    // A WriteFile waited for room, and goes on.
    virtual void writeWaited() {}
    // A WriteFile took `written` > 0 bytes.
    virtual void wrote() = 0;

    // SetCommMask changed the mask from `old` to m_mask.
    virtual void maskChanged(std::unique_lock<std::mutex>& lock, DWORD old)
    {
        (void)lock;
        (void)old;
    }
    // PurgeComm's clearing of the queues, its flags already checked.
    virtual void clearQueues(DWORD flags) = 0;

    std::mutex m_mutex;
    bool m_closed { false };
    bool m_gone { false };
    bool m_goneReported { false };
    PortWaiters m_waiters;

    DCB m_dcb { DefaultDcb() };
    COMMTIMEOUTS m_timeouts {};
    DWORD m_mask { 0 };
    DWORD m_events { 0 };
    DWORD m_errors { 0 };
    uint64_t m_maskGeneration { 0 };
    uint64_t m_abortGeneration { 0 };

    InputQueue m_input;
    size_t m_inputLimit { kMinQueueLimit };
    size_t m_outputLimit { kMinQueueLimit };

private:
    // A wait after the loss was reported: blocks until the mask changes or
    // the handle closes.
    DWORD waitOnGone(std::unique_lock<std::mutex>& lock, uint64_t generation);
};

} // namespace ce
