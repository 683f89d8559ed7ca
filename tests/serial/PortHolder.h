// Another process that holds a tty for a test: a fork that opens it, takes
// its TIOCEXCL or flock (or both) and keeps it until the Holder goes.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace serialtest {

// Another process holding a tty, as a terminal program or a second
// instance would: by TIOCEXCL, by flock, or both; optionally as another user.
class Holder {
public:
    enum How { Exclusive = 1, Lock = 2 };

    Holder(const std::string& path, int how, uid_t uid = 0)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(m_release) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls from here: the test is threaded.
            ::close(ready[0]);
            ::close(m_release[1]);
            if (uid != 0 && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
                _exit(2);
            int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd < 0)
                _exit(3);
            if ((how & Exclusive) && ioctl(fd, TIOCEXCL) != 0)
                _exit(4);
            if ((how & Lock) && flock(fd, LOCK_EX | LOCK_NB) != 0)
                _exit(5);
            char c = 'r';
            if (::write(ready[1], &c, 1) != 1)
                _exit(6);
            [[maybe_unused]] ssize_t n = ::read(m_release[0], &c, 1);
            _exit(0);
        }
        ::close(ready[1]);
        ::close(m_release[0]);
        char c = 0;
        m_ready = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }

    ~Holder()
    {
        if (m_pid > 0) {
            ::close(m_release[1]);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }

    bool ready() const { return m_ready; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid { -1 };
    int m_release[2] { -1, -1 };
    bool m_ready { false };
};

} // namespace serialtest
