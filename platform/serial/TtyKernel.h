// The kernel calls the tty backend makes, behind one seam, and the serial
// diagnostic.
//
// Every device call of the backend (open, close, read, write, poll, ioctl,
// tcdrain, flock, fstat) goes through a TtyKernel. The default one makes the
// system calls; a test installs its own with SetTtyKernel to play a driver
// the machine does not have (a UART whose TIOCMIWAIT wakes, counters that
// never move, a tcdrain that takes its time, any errno). A port keeps the
// kernel it was opened with until it closes.
//
// With CEPLATFORM_DEBUG containing "serial" (a comma-separated list; "all"
// also works), each call is written to stderr with its result and the
// system error:
//
//     ceplatform serial: open("/dev/ttyUSB0") = -1 EACCES (Permission denied)
//
// The switch is read at every CreateFile of a serial device.
//
// Thread safety: any call from any thread; SetTtyKernel only while no port
// opens.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>

struct pollfd;
struct stat;

namespace ce {

class TtyKernel {
public:
    virtual ~TtyKernel() = default;
    virtual int open(const char* path, int flags);
    virtual int close(int fd);
    virtual ssize_t read(int fd, void* buffer, size_t count);
    virtual ssize_t write(int fd, const void* buffer, size_t count);
    virtual int poll(pollfd* fds, unsigned long count, int timeoutMs);
    // `arg` is the request's pointer, or its value cast to a pointer
    // (TIOCMIWAIT takes the line bits by value).
    virtual int ioctl(int fd, unsigned long request, void* arg);
    virtual int tcdrain(int fd);
    virtual int flock(int fd, int operation);
    virtual int fstat(int fd, struct stat* st);
};

// The kernel new ports use; the system's unless a test installed another.
std::shared_ptr<TtyKernel> CurrentTtyKernel();
// Installs `kernel` for ports opened from now on; null restores the system's.
void SetTtyKernel(std::shared_ptr<TtyKernel> kernel);

// Whether the serial diagnostic is on; Refresh reads the environment again.
bool SerialDebugOn();
void RefreshSerialDebug();
// Writes one diagnostic line (printf-style) when the diagnostic is on.
void SerialDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The calls as the backend makes them: through `kernel`, retried on EINTR
// where the call is not meant to be interrupted, and traced. errno is kept
// for the caller. `what` names an ioctl request in the trace.
class TtyCalls {
public:
    explicit TtyCalls(std::shared_ptr<TtyKernel> kernel)
        : m_kernel(std::move(kernel))
    {
    }
    int open(const char* path, int flags);
    int close(int fd);
    ssize_t read(int fd, void* buffer, size_t count);
    ssize_t write(int fd, const void* buffer, size_t count);
    int poll(pollfd* fds, unsigned long count, int timeoutMs);
    int ioctl(int fd, unsigned long request, void* arg, const char* what);
    // Interruptible calls: EINTR comes back to the caller, which is how a
    // helper thread blocked in them is cancelled.
    int ioctlInterruptible(int fd, unsigned long request, void* arg, const char* what);
    int tcdrain(int fd);
    int flock(int fd, int operation);
    int fstat(int fd, struct stat* st);

private:
    std::shared_ptr<TtyKernel> m_kernel;
};

#define CE_TTY_IOCTL(calls, fd, request, arg) (calls).ioctl((fd), (request), (void*)(arg), #request)

// The errno's symbolic name ("EBUSY"), or its number.
std::string ErrnoName(int error);

} // namespace ce
