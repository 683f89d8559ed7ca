// The tty backend: a serial port on a Linux terminal device (a UART driver,
// a USB-serial adapter or a pseudo-terminal slave), driven through termios
// and ioctl.
//
// Thread safety: see SerialPort.h.
#pragma once

#include "serial/SerialPort.h"

#include <memory>
#include <string>

namespace ce {

// Opens the tty at `path` exclusively and puts it into raw mode. Returns 0
// and the port, or the error: ERROR_FILE_NOT_FOUND when there is no such
// device (or it is no terminal), ERROR_ACCESS_DENIED when this process
// already has it open or may not open it, ERROR_DEVICE_NOT_AVAILABLE when
// another process holds it exclusively.
DWORD OpenTty(const std::string& path, std::shared_ptr<SerialPort>& port);

// Speeds that termios has no constant for go through the kernel's termios2
// interface. Both return 0 or an errno value.
int SetTtyCustomSpeed(int fd, unsigned rate);
int GetTtySpeed(int fd, unsigned& rate);

} // namespace ce
