// The DCB as terminal settings, through the kernel's termios2 interface: one
// TCSETS2 sets flags and speed together, so a rate termios has no constant
// for is never preceded by another speed. Kept apart from the rest of the
// backend: the kernel's structures clash with the C library's <termios.h>.
#include "serial/TtyPort.h"

#include "serial/TtyKernel.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace ce {

namespace {

struct SpeedEntry {
    unsigned rate;
    unsigned code;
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

unsigned SpeedCode(unsigned rate)
{
    for (const auto& s : kSpeeds)
        if (s.rate == rate)
            return s.code;
    return BOTHER;
}

} // namespace

namespace {

// Whether the driver holds the line that was asked for: a rate within the
// 3 % that a UART's divisor may be off by (a driver may report the rate
// its clock really gives) and, on a device with a line (`frame`), the same
// data bits, parity, stop bits and hardware flow. A pseudo-terminal has no
// line and always reports 8 data bits without parity, whatever it was
// given.
bool SameLine(const termios2& asked, const termios2& held, bool frame)
{
    const tcflag_t bits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    if (frame && (asked.c_cflag & bits) != (held.c_cflag & bits))
        return false;
    auto near = [](speed_t want, speed_t got) {
        return want == 0 ? got == 0 : uint64_t(got >= want ? got - want : want - got) * 100 <= uint64_t(want) * 3;
    };
    return near(asked.c_ospeed, held.c_ospeed) && near(asked.c_ispeed, held.c_ispeed);
}

} // namespace

int SetTtyLine(TtyCalls& calls, int fd, const DCB& dcb, bool marked, bool hasLine)
{
    termios2 t {};
    if (CE_TTY_IOCTL(calls, fd, TCGETS2, &t) != 0)
        return errno;
    const termios2 before = t;
    // Raw input: no line editing, no translation. With parity checking the
    // driver marks errored bytes and breaks in the stream (INPCK, PARMRK);
    // without it breaks are left out (IGNBRK) and the driver's counters tell
    // of line errors, and the stream is the bytes as they arrived, or, in a
    // marked stream, the same with each 0xFF doubled (PARMRK alone).
    if (!marked)
        t.c_iflag = IGNBRK;
    else if (WantsMarkedMode(dcb))
        t.c_iflag = INPCK | PARMRK;
    else
        t.c_iflag = PARMRK | IGNBRK;
    if (dcb.fOutX)
        t.c_iflag |= IXON;
    if (dcb.fInX)
        t.c_iflag |= IXOFF;
    t.c_oflag = 0;
    t.c_lflag = 0;
    // CLOCAL always: carrier loss must not hang the port up.
    t.c_cflag = CREAD | CLOCAL | (t.c_cflag & HUPCL);
    switch (dcb.ByteSize) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    switch (dcb.Parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (dcb.StopBits != ONESTOPBIT)
        t.c_cflag |= CSTOPB;
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        t.c_cflag |= CRTSCTS;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    unsigned code = SpeedCode(dcb.BaudRate);
    t.c_cflag |= code | (code << IBSHIFT);
    t.c_ispeed = dcb.BaudRate;
    t.c_ospeed = dcb.BaudRate;
    if (CE_TTY_IOCTL(calls, fd, TCSETS2, &t) != 0)
        return errno;
    // A driver may take the call and quietly keep what it cannot do (a
    // UART's rate above its clock's range, data bits a USB adapter does
    // not have): what it holds now is read back, and a line that is not
    // the one asked for is refused with the old settings put back.
    termios2 now {};
    if (CE_TTY_IOCTL(calls, fd, TCGETS2, &now) != 0)
        return errno;
    if (!SameLine(t, now, hasLine)) {
        CE_TTY_IOCTL(calls, fd, TCSETS2, &before);
        return EINVAL;
    }
    return 0;
}

int GetTtyLine(TtyCalls& calls, int fd, DCB& dcb)
{
    termios2 t {};
    if (CE_TTY_IOCTL(calls, fd, TCGETS2, &t) != 0)
        return errno;
    if (t.c_ospeed > 0)
        dcb.BaudRate = t.c_ospeed;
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
    return 0;
}

int GetTtySpeed(int fd, unsigned& rate)
{
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0)
        return errno;
    rate = t.c_ospeed;
    return 0;
}

} // namespace ce
