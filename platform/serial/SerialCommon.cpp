#include "serial/SerialPort.h"

#include <algorithm>

namespace ce {

namespace {

// The part of a DCB that no port takes, in words; "" when there is none.
std::string InvalidPart(const DCB& dcb)
{
    if (dcb.BaudRate == 0)
        return "baud rate 0";
    if (dcb.ByteSize < 5 || dcb.ByteSize > 8)
        return std::to_string(dcb.ByteSize) + " data bits (5 to 8 are possible)";
    if (dcb.Parity > SPACEPARITY)
        return "parity value " + std::to_string(dcb.Parity) + " (0 to 4 are possible)";
    if (dcb.StopBits > TWOSTOPBITS)
        return "stop bits value " + std::to_string(dcb.StopBits) + " (0 to 2 are possible)";
    // A UART has no 2 stop bits with 5 data bits (it sends 1.5); the device
    // refuses the combination rather than change it.
    if (dcb.ByteSize == 5 && dcb.StopBits == TWOSTOPBITS)
        return "2 stop bits with 5 data bits (a UART sends 1.5 with 5)";
    return "";
}

} // namespace

DWORD ValidateDcb(const DCB& dcb)
{
    return InvalidPart(dcb).empty() ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

std::string DescribeDcbProblem(const DCB& dcb)
{
    if (std::string part = InvalidPart(dcb); !part.empty())
        return part;
    if (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5)
        return "1.5 stop bits with " + std::to_string(dcb.ByteSize) + " data bits (only with 5)";
    return "";
}

DCB DefaultDcb()
{
    DCB dcb {};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = CBR_9600;
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return dcb;
}

double FrameBits(const DCB& dcb)
{
    double stop = dcb.StopBits == ONE5STOPBITS ? 1.5 : dcb.StopBits == TWOSTOPBITS ? 2.0 : 1.0;
    double parity = dcb.Parity == NOPARITY ? 0.0 : 1.0;
    return 1.0 + dcb.ByteSize + parity + stop;
}

ReadPlan PlanRead(const COMMTIMEOUTS& t, DWORD count)
{
    constexpr DWORD kMax = 0xFFFFFFFFu;
    using Clock = std::chrono::steady_clock;
    ReadPlan plan;
    if (t.ReadIntervalTimeout == kMax && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0)
        return plan;
    if (t.ReadIntervalTimeout == 0 && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0)
        return plan;
    plan.immediate = false;
    if (t.ReadIntervalTimeout == kMax && t.ReadTotalTimeoutMultiplier == kMax && t.ReadTotalTimeoutConstant != kMax) {
        plan.returnOnAny = true;
        plan.deadline = Clock::now() + std::chrono::milliseconds(t.ReadTotalTimeoutConstant);
        return plan;
    }
    uint64_t total = uint64_t(t.ReadTotalTimeoutMultiplier) * count + t.ReadTotalTimeoutConstant;
    if (total > 0)
        plan.deadline = Clock::now() + std::chrono::milliseconds(total);
    if (t.ReadIntervalTimeout != kMax)
        plan.intervalMs = t.ReadIntervalTimeout;
    return plan;
}

int ReadWaitMs(const ReadPlan& plan, DWORD got, std::chrono::steady_clock::time_point lastByte)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point until = Clock::time_point::max();
    if (plan.deadline)
        until = *plan.deadline;
    if (plan.intervalMs > 0 && got > 0)
        until = std::min(until, lastByte + std::chrono::milliseconds(plan.intervalMs));
    if (until == Clock::time_point::max())
        return -1;
    return MillisecondsLeft(until);
}

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

size_t InputQueue::take(BYTE* out, size_t count)
{
    size_t n = std::min(count, size());
    std::copy_n(bytes.begin() + head, n, out);
    head += n;
    if (head == bytes.size()) {
        clear();
    } else if (head >= kCompactAt && head * 2 >= bytes.size()) {
        bytes.erase(bytes.begin(), bytes.begin() + head);
        head = 0;
    }
    return n;
}

} // namespace ce
