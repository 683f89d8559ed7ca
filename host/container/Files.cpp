/*
 * Writes new content to a temporary beside the target and renames it into place once the mode, the
 * fill and the close have all succeeded; WriteAll is a helper for fill callbacks.
 */
#include "container/Files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ce::host {

bool ReplaceFile(const std::string& path, mode_t mode, const std::function<bool(int fd)>& fill, std::string* why)
{
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *why = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // Cleared so that a fill which returns false without setting errno yields a message with no
    // reason, not a stale one.
    errno = 0;
    bool ok = ::fchmod(fd, mode) == 0 && fill(fd);
    int error = ok ? 0 : errno;
    // A close error counts as a failure too, but it does not overwrite an earlier one.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        *why = "cannot write " + path + (error ? std::string(": ") + std::strerror(error) : std::string());
    }
    return ok;
}

bool WriteAll(int fd, std::string_view text)
{
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace ce::host
