// The object behind an open serial device handle. CreateFile puts one into
// the handle table; each comm call looks it up and forwards to it. Every
// operation returns 0 on success or the error number the caller's
// GetLastError must see.
//
// Thread safety: implementations guard their state; any operation may be
// called from any thread, and close() wakes every blocked call.
#pragma once

#include "serial/Serial.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ce {

class SerialPort : public KernelObject {
public:
    virtual DWORD getState(DCB& dcb) = 0;
    virtual DWORD setState(const DCB& dcb) = 0;
    virtual DWORD getMask(DWORD& mask) = 0;
    virtual DWORD setMask(DWORD mask) = 0;
    virtual DWORD waitEvent(DWORD& events) = 0;
    virtual DWORD getTimeouts(COMMTIMEOUTS& timeouts) = 0;
    virtual DWORD setTimeouts(const COMMTIMEOUTS& timeouts) = 0;
    virtual DWORD setup(DWORD inQueue, DWORD outQueue) = 0;
    virtual DWORD purge(DWORD flags) = 0;
    virtual DWORD clearError(DWORD& errors, COMSTAT& stat) = 0;
    virtual DWORD read(BYTE* buffer, DWORD count, DWORD& got) = 0;
    virtual DWORD write(const BYTE* buffer, DWORD count, DWORD& written) = 0;
    virtual DWORD setBreak(bool on) = 0;
    virtual DWORD modemStatus(DWORD& status) = 0;
    virtual DWORD escape(DWORD function) = 0;
    // The kind of provider GetCommProperties reports (PST_*).
    virtual DWORD providerSubType() const { return PST_RS232; }

    // The device name the port was opened under ("COM3:"); set once, before
    // its handle is handed out.
    const std::u16string& deviceName() const { return m_deviceName; }
    void setDeviceName(std::u16string name) { m_deviceName = std::move(name); }

private:
    std::u16string m_deviceName;
};

// The checks every backend applies to a DCB before using it: data bits 5 to
// 8, a known parity and stop-bit value, not 2 stop bits with 5 data bits, a
// nonzero baud rate.
DWORD ValidateDcb(const DCB& dcb);

// Which part of a DCB a port refuses, in words ("9 data bits (5 to 8 are
// possible)"): the checks of ValidateDcb and 1.5 stop bits with other than 5
// data bits; "" when none of them applies.
std::string DescribeDcbProblem(const DCB& dcb);

// The DCB a freshly opened device reports: 9600 baud, 8 data bits, no
// parity, one stop bit, binary mode, DTR and RTS enabled.
DCB DefaultDcb();

// The number of bit times one character takes on the line: start bit, data
// bits, parity bit, stop bits.
double FrameBits(const DCB& dcb);

// How long a ReadFile of `count` bytes may wait, from the time-outs set. All
// time-outs 0 means: return at once with what is there.
struct ReadPlan {
    bool immediate { true };
    bool returnOnAny { false };
    std::optional<std::chrono::steady_clock::time_point> deadline;
    DWORD intervalMs { 0 };
};
ReadPlan PlanRead(const COMMTIMEOUTS& timeouts, DWORD count);

// The milliseconds from now until `deadline`, rounded up; 0 once it has
// passed.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline);

// How long a read under `plan` that holds `got` bytes, the last of them
// taken at `lastByte`, may still wait: -1 without limit, 0 when its time is
// up.
int ReadWaitMs(const ReadPlan& plan, DWORD got, std::chrono::steady_clock::time_point lastByte);

// A port's input queue: the bytes from `head` on. Take moves up to `count`
// of them to `out` and returns how many; the storage is compacted once the
// part already taken is large, so the queue costs time linear in its bytes.
struct InputQueue {
    static constexpr size_t kCompactAt = 16384;
    std::vector<BYTE> bytes;
    size_t head { 0 };

    size_t size() const { return bytes.size() - head; }
    size_t take(BYTE* out, size_t count);
    void clear()
    {
        bytes.clear();
        head = 0;
    }
};

} // namespace ce
