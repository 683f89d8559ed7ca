// The tty backend: a serial port on a Linux terminal device (a UART driver,
// a USB-serial adapter or a pseudo-terminal slave), driven through termios
// and ioctl behind the TtyKernel seam (TtyKernel.h).
//
// Receive mode: with parity checking or error-character replacement asked
// for, the driver marks errored bytes and breaks in the stream (PARMRK) and
// ReceiveFilter takes the marks apart; otherwise the tty is in true raw mode
// and breaks, framing errors and overruns come from the driver's counters
// (TIOCGICOUNT) where it keeps them.
//
// Line events: where the driver has modem lines, a helper thread blocks in
// TIOCMIWAIT (which also switches a UART's modem-status interrupts on) and
// wakes WaitCommEvent; a driver without TIOCMIWAIT is sampled with TIOCMGET
// every few milliseconds; a pseudo-terminal has no lines and reports none.
// Transmitter-empty on a device with lines comes from a second helper that
// waits the line time of what the driver holds, asks the line-status
// register (TIOCSERGETLSR) and otherwise blocks in tcdrain; on a
// pseudo-terminal it fires once the write was taken. The helpers are
// cancelled by a signal (CeSerialCancelSignal) sent to their thread.
//
// Thread safety: see SerialPort.h.
#pragma once

#include "serial/SerialPort.h"

#include <memory>
#include <string>

namespace ce {

class TtyCalls;

// Opens the tty at `path` for this handle alone and puts it into raw mode.
// Opening, locking (flock, then TIOCEXCL) and the first terminal call are
// one step: a port held by anyone else fails at once. Returns 0 and the
// port, or the error of the table in PortErrors.h with the reason in words
// ("/dev/ttyUSB0: held by process 4711 (minicom)") in `why`.
DWORD OpenTty(const std::string& path, std::shared_ptr<SerialPort>& port, std::string* why = nullptr);

// The tty a name without a simulated device or mapping reaches:
// /dev/ttyS<number-1>.
std::string DefaultTtyPath(unsigned number);

// The signal that interrupts a helper blocked in TIOCMIWAIT or tcdrain. Its
// handler does nothing and is installed without SA_RESTART.
int CeSerialCancelSignal();

// Whether a DCB needs the driver's in-band error marks.
bool WantsMarkedMode(const DCB& dcb);

// The DCB as terminal settings in one TCSETS2 (TtySpeed.cpp); 0 or errno.
// `marked`: 0xFF is doubled in the stream (PARMRK), and errored bytes and
// breaks are marked in it too when the DCB checks parity. What the driver
// holds afterwards is read back: a rate it did not take, or on a device
// with a line (`hasLine`) a frame it did not take, puts the old settings
// back and gives EINVAL.
int SetTtyLine(TtyCalls& calls, int fd, const DCB& dcb, bool marked, bool hasLine);
// Reads speed, data bits, parity and stop bits into `dcb`; 0 or errno.
int GetTtyLine(TtyCalls& calls, int fd, DCB& dcb);
// The output speed of the tty, straight from the kernel; 0 or errno.
int GetTtySpeed(int fd, unsigned& rate);

} // namespace ce
