#include "serial/PortErrors.h"

#include <cerrno>

namespace ce {

namespace {

struct Row {
    int error;
    DWORD open;      // at PortStep::Open
    DWORD lock;      // at PortStep::Lock
    DWORD configure; // at PortStep::Configure
    const char* reason;
};

constexpr DWORD kNotReady = ERROR_DEVICE_NOT_AVAILABLE;

// One row per errno; the first match decides. EAGAIN and EWOULDBLOCK are one
// number on Linux: at open a device not ready, at the lock a port held.
constexpr Row kRows[] = {
    { ENOENT, ERROR_FILE_NOT_FOUND, ERROR_GEN_FAILURE, ERROR_FILE_NOT_FOUND, "no such device" },
    { ENOTDIR, ERROR_FILE_NOT_FOUND, ERROR_GEN_FAILURE, ERROR_FILE_NOT_FOUND, "no such device" },
    { ENAMETOOLONG, ERROR_FILE_NOT_FOUND, ERROR_GEN_FAILURE, ERROR_FILE_NOT_FOUND, "no such device" },
    { ELOOP, ERROR_FILE_NOT_FOUND, ERROR_GEN_FAILURE, ERROR_FILE_NOT_FOUND, "no such device" },
    { ENXIO, ERROR_FILE_NOT_FOUND, ERROR_GEN_FAILURE, ERROR_FILE_NOT_FOUND, "no hardware behind the device" },
    { ENODEV, ERROR_FILE_NOT_FOUND, ERROR_GEN_FAILURE, ERROR_FILE_NOT_FOUND, "no hardware behind the device" },
    { EIO, ERROR_FILE_NOT_FOUND, ERROR_GEN_FAILURE, ERROR_FILE_NOT_FOUND, "no hardware behind the device" },
    { EACCES, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, "permission denied" },
    { EPERM, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, "permission denied" },
    { EROFS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, "permission denied" },
    { EBUSY, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, "held by another process" },
    { EAGAIN, kNotReady, ERROR_ACCESS_DENIED, kNotReady, nullptr },
    { EISDIR, kNotASerialDevice, kNotASerialDevice, kNotASerialDevice, "not a serial device" },
    { ENOTTY, kNotASerialDevice, kNotASerialDevice, kNotASerialDevice, "not a serial device" },
    { EINVAL, kNotASerialDevice, kNotASerialDevice, kNotASerialDevice, "not a serial device" },
    { EOPNOTSUPP, kNotASerialDevice, kNotASerialDevice, kNotASerialDevice, "not a serial device" },
    { EMFILE, ERROR_TOO_MANY_OPEN_FILES, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, "too many open files" },
    { ENFILE, ERROR_TOO_MANY_OPEN_FILES, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, "too many open files" },
    { ENOMEM, ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY, "out of memory" },
    { ENOLCK, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, "no locks available" },
    // Network ports: connect() is their open.
    { ECONNREFUSED, ERROR_CONNECTION_REFUSED, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, "connection refused" },
    { ENETUNREACH, ERROR_NETWORK_UNREACHABLE, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, "network unreachable" },
    { ENETDOWN, ERROR_NETWORK_UNREACHABLE, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, "network down" },
    { EHOSTUNREACH, ERROR_HOST_UNREACHABLE, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, "host unreachable" },
    { EHOSTDOWN, ERROR_HOST_UNREACHABLE, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, "host down" },
    { ENOBUFS, ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY, "out of memory" },
};

const Row* Find(int error)
{
    for (const auto& row : kRows)
        if (row.error == error)
            return &row;
    return nullptr;
}

} // namespace

DWORD OpenError(PortStep step, int error)
{
    const Row* row = Find(error);
    if (!row)
        return ERROR_GEN_FAILURE;
    switch (step) {
    case PortStep::Open: return row->open;
    case PortStep::Lock: return row->lock;
    case PortStep::Configure: return row->configure;
    }
    return ERROR_GEN_FAILURE;
}

const char* OpenErrorReason(PortStep step, int error)
{
    if (error == EAGAIN)
        return step == PortStep::Lock ? "held by another process" : "device not ready";
    const Row* row = Find(error);
    return row ? row->reason : "system error";
}

bool IsGoneErrno(int e) { return e == EIO || e == ENXIO || e == ENODEV || e == EPIPE; }
bool IsUnsupportedErrno(int e) { return e == ENOTTY || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

DWORD CallError(int error, bool& gone)
{
    gone = IsGoneErrno(error);
    if (!gone && IsUnsupportedErrno(error))
        return ERROR_NOT_SUPPORTED;
    return ERROR_GEN_FAILURE;
}

} // namespace ce
