/*
 * Gives the serial tests what they need from the operating system: a per-thread CPU clock, a run
 * of stty on an open terminal, and a pseudo-terminal whose master plays the far end of the line.
 * The constructor opens both ends and keeps the slave's path, which mapTo later binds to a device
 * name. Bytes then pass through write and read on the master until closeMaster hangs up. A failed
 * open or write is recorded as a test failure and not thrown, so the test body runs on.
 */
#include "SerialTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace serialtest {

double ThreadCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::string SttyAll(int fd)
{
    int out[2];
    if (pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char arg0[] = "stty";
    char arg1[] = "-a";
    char* argv[] = { arg0, arg1, nullptr };
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "stty", &actions, nullptr, argv, environ);
    // The parent's copy of the write end has to go before the read loop, since read reports end of
    // file only once no writer is left.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (rc == 0) {
        char buf[1024];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0)
            text.append(buf, size_t(n));
        int status = 0;
        waitpid(pid, &status, 0);
    }
    ::close(out[0]);
    return text;
}

Pty::Pty()
{
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return;
    }
    m_slavePath = name;
    // The master sees the slave's output raw, byte for byte.
    termios t {};
    tcgetattr(m_master, &t);
    cfmakeraw(&t);
    tcsetattr(m_master, TCSANOW, &t);
}

Pty::~Pty()
{
    closeMaster();
    if (m_slave >= 0)
        ::close(m_slave);
}

void Pty::write(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ADD_FAILURE() << "write to the pty master failed";
            return;
        }
        done += size_t(n);
    }
}

std::string Pty::read(size_t want, int timeoutMs)
{
    std::string out;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < want) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p { m_master, POLLIN, 0 };
        if (::poll(&p, 1, int(left)) <= 0)
            break;
        char buf[4096];
        // Asks for no more than is still wanted, so bytes beyond want stay in the terminal for the
        // next call.
        ssize_t n = ::read(m_master, buf, std::min(sizeof buf, want - out.size()));
        if (n <= 0)
            break;
        out.append(buf, size_t(n));
    }
    return out;
}

void Pty::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    // The reset to -1 lets the destructor call this again after a test has already hung up.
    m_master = -1;
}

void Pty::mapTo(const char16_t* name)
{
    ASSERT_TRUE(CeMapSerialDevice(name, m_slavePath.c_str()));
}

} // namespace serialtest
