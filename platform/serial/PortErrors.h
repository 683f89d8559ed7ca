// Where a failed system call on a serial device leads: the one table from
// errno to the device platform's error numbers, for every port kind (the
// tty backend, network ports). docs/hardware.md lists it for users.
//
//     DWORD e = OpenError(PortStep::Open, errno);      // CreateFile's error
//     const char* why = OpenErrorReason(PortStep::Open, errno);
//
// Opening a device has steps whose failures mean different things (EAGAIN
// from open is a device that is not ready; EWOULDBLOCK, the same number,
// from the lock is a port held elsewhere), so the table is read by step.
// Calls on an open port use CallError.
//
// Thread safety: pure functions.
#pragma once

#include "kernel/Types.h"

namespace ce {

enum class PortStep {
    Open,      // open(), connect()
    Lock,      // flock(), TIOCEXCL: taking the port for this handle
    Configure, // the first terminal calls on the new descriptor
};

// The error for a failed step of opening a port. 4319
// (ERROR_DEVICE_NOT_AVAILABLE) only for a device that exists and reports
// not ready: the caller's retry is meant for that alone.
DWORD OpenError(PortStep step, int error);
// A short reason for the diagnostic and the docs ("held by another process").
const char* OpenErrorReason(PortStep step, int error);

// The error a call on an open port fails with. `gone` is set when the errno
// says the device has disappeared (hang-up, unplugged adapter, closed peer).
DWORD CallError(int error, bool& gone);
bool IsGoneErrno(int error);
bool IsUnsupportedErrno(int error);

// What a device that opened but is no serial device (a regular file, a
// directory, a FIFO, a tty that refuses terminal settings) fails with.
constexpr DWORD kNotASerialDevice = ERROR_NOT_SUPPORTED;

} // namespace ce
