// Why a serial device could not be opened, in words, and the last such
// reason per device name, which CeGetSerialFailureReason hands out.
//
//     std::string why = "/dev/ttyUSB0: " + DescribeHolder(st.st_rdev);
//     // "held by process 4711 (minicom)"
//     RecordSerialReason(u"COM3:", why);
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace ce {

// "held by process N (COMMAND)" for a process other than this one that has
// the character device `device` open, found through /proc/*/fd where this
// process may read it; else "held by another process".
std::string DescribeHolder(dev_t device);
// "held by process N (COMMAND)" for a known pid, or "held by process N".
std::string DescribeProcess(pid_t pid);
// Who may open `path`, for a refused open: ", the group dialout may open
// it (...)", or "" when that cannot be told.
std::string DescribeOpeners(const std::string& path);
// What kind of file the mode says: "a regular file", "a directory", ...
const char* DescribeFileKind(mode_t mode);

// The reason of the last failure on the device name (canonical form); an
// empty text clears it. Success clears it too.
void RecordSerialReason(const std::u16string& canonical, std::string reason);
std::optional<std::string> SerialReason(const std::u16string& canonical);

} // namespace ce
