// A device's input cue, and a queue whose owner watches it: the owner wakes
// with the device's waiter instead of after its post, and nothing of this
// may lose a message, keep an owner busy or outlive the device.
//
// The "device" is a pipe; a "reader" thread plays the port's waiter: it
// polls the pipe (counted as the cue's sleeping waiter), lets the cue's
// watchers see the input, reads a byte and posts it to the owner's window.
#include "RecordingWindow.h"

#include "kernel/Kernel.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

using namespace ce::test;
using namespace std::chrono_literals;

namespace {

constexpr UINT kByte = WM_USER + 7;

struct Pipe {
    int in { -1 }, out { -1 };
    Pipe()
    {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        in = fds[0];
        out = fds[1];
    }
    ~Pipe()
    {
        closeIn();
        if (out >= 0)
            ::close(out);
    }
    void closeIn()
    {
        if (in >= 0)
            ::close(in);
        in = -1;
    }
    void put(char c) const { ASSERT_EQ(::write(out, &c, 1), 1); }
};

bool Readable(int fd)
{
    pollfd p { fd, POLLIN, 0 };
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Waits up to `limit` for `done`; a liveness check, not a timing one.
template <class F>
bool Eventually(F done, std::chrono::milliseconds limit = 10s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The port's waiter: every byte of the pipe becomes one post, as the serial
// reader turns input into PortEvent messages. With `post` false it reads
// and posts nothing, as a reader whose receive level is not reached.
class Reader {
public:
    Reader(const Pipe& pipe, std::shared_ptr<ce::InputCue> cue, HWND target)
        : m_fd(pipe.in), m_cue(std::move(cue)), m_target(target)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Reader() { stop(); }

    // Ends the waiter and lets its cue go, as a port's close does.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        m_cue.reset();
    }
    std::atomic<bool> post { true };

private:
    void run()
    {
        while (!m_stop) {
            pollfd p { m_fd, POLLIN, 0 };
            m_cue->waiting();
            int rc = ::poll(&p, 1, 5);
            m_cue->waited();
            if (rc != 1)
                continue;
            m_cue->letWatchersSee();
            char c;
            if (::read(m_fd, &c, 1) != 1 || !post)
                continue;
            ce::SetThreadInputCue(m_cue);
            ASSERT_TRUE(PostMessage(m_target, kByte, WPARAM(static_cast<unsigned char>(c)), 0));
        }
    }

    int m_fd;
    std::shared_ptr<ce::InputCue> m_cue;
    HWND m_target;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// Takes the next message within a generous limit; false if none came. It
// waits in slices, as a message loop with timers does: an owner whose
// device's waiter was still busy when it went to sleep (a loaded machine)
// sleeps without the cue, and looks again at its next wait.
bool Next(MSG& msg, std::chrono::milliseconds limit = 10s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

double ThreadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The owner watches a cue only where it and the reader can run at once.
bool OneCpu()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1;
}

class CuedWait : public UserTest {
protected:
    void TearDown() override
    {
        m_reader.reset();
        m_cue.reset();
        m_pipe.reset();
        UserTest::TearDown();
    }

    // A window, a pipe as the device, its cue and its reader.
    void Start()
    {
        m_window = Make();
        m_pipe = std::make_unique<Pipe>();
        m_cue = ce::InputCue::Watch(m_pipe->in);
        ASSERT_TRUE(m_cue);
        m_reader = std::make_unique<Reader>(*m_pipe, m_cue, m_window);
    }

    // The same, with the window's queue linked to the cue: the reader
    // posted one byte after input, and the owner took it.
    void StartLinked()
    {
        ASSERT_NO_FATAL_FAILURE(Start());
        m_pipe->put('x');
        MSG msg;
        ASSERT_TRUE(Next(msg));
        ASSERT_EQ(msg.message, kByte);
    }

    HWND m_window { nullptr };
    std::unique_ptr<Pipe> m_pipe;
    std::shared_ptr<ce::InputCue> m_cue;
    std::unique_ptr<Reader> m_reader;
};

#define SKIP_ON_ONE_CPU()                                                                                  \
    if (OneCpu())                                                                                          \
    GTEST_SKIP() << "one CPU: the owner does not watch the cue there"

TEST_F(CuedWait, IsReadableOnFreshInputOnlyAndTheWaitersSignalOnlyWhileWatched)
{
    Pipe pipe;
    auto cue = ce::InputCue::Watch(pipe.in);
    ASSERT_TRUE(cue);
    EXPECT_FALSE(Readable(cue->fd()));
    pipe.put('a');
    EXPECT_TRUE(Readable(cue->fd()));
    cue->consume();
    // The byte is still unread, but it is not news: the cue sleeps.
    EXPECT_FALSE(Readable(cue->fd()));
    pipe.put('b');
    EXPECT_TRUE(Readable(cue->fd()));
    cue->consume();

    // Nobody watches: the waiter's call costs nothing and raises nothing.
    cue->letWatchersSee();
    EXPECT_FALSE(Readable(cue->signalFd()));
    cue->sleeping();
    EXPECT_TRUE(cue->watched());
    cue->letWatchersSee();
    cue->letWatchersSee();
    cue->awake();
    EXPECT_TRUE(Readable(cue->signalFd()));
    cue->consume();
    EXPECT_FALSE(Readable(cue->signalFd()));
}

TEST_F(CuedWait, CannotWatchWhatPollCannotWatch)
{
    EXPECT_FALSE(ce::InputCue::Watch(-1));
    int file = ::open("/etc/passwd", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    EXPECT_FALSE(ce::InputCue::Watch(file)); // a regular file is always ready
    ::close(file);
}

TEST_F(CuedWait, AnOwnerWatchesTheDeviceItsPostsFollowAndLosesNoneOfThem)
{
    SKIP_ON_ONE_CPU();
    ASSERT_NO_FATAL_FAILURE(Start());
    HWND h = m_window;
    // In the first half the writer waits for the owner to sleep on the cue
    // before each byte, so each wakes it through the cue; in the second it
    // does not, so bytes also come while the owner is busy or about to
    // sleep. The first byte links the cue.
    constexpr int kBytes = 2000;
    std::atomic<int> taken { 0 };
    std::atomic<bool> neverWatched { false };
    std::thread writer([&] {
        for (int i = 0; i < kBytes; ++i) {
            if (i >= 1 && i < kBytes / 2 && !neverWatched) {
                Eventually([&] { return taken.load() == i; });
                if (!Eventually([&] { return m_cue->watched(); }, 5s))
                    neverWatched = true;
            } else if (i % 7 == 0) {
                std::this_thread::sleep_for(50us);
            }
            m_pipe->put(char('0' + i % 64));
        }
    });
    for (int i = 0; i < kBytes; ++i) {
        MSG msg;
        ASSERT_TRUE(Next(msg)) << "byte " << i << " was never delivered";
        ASSERT_EQ(msg.message, kByte);
        ASSERT_EQ(msg.wParam, WPARAM('0' + i % 64)) << "byte " << i;
        taken = i + 1;
    }
    writer.join();
    EXPECT_FALSE(neverWatched) << "the owner never slept on the cue of the device its posts followed";
    DestroyWindow(h);
}

TEST_F(CuedWait, InputThatNoPostFollowsDoesNotKeepTheOwnerAwakeUntilAPostFollowsAgain)
{
    SKIP_ON_ONE_CPU();
    ASSERT_NO_FATAL_FAILURE(StartLinked());
    HWND h = m_window;
    MSG msg;

    // Input arrives and the reader reads it, but posts nothing: the owner
    // wakes once, finds no post, and from then on sleeps without the cue.
    m_reader->post = false;
    std::atomic<bool> watchedAtEnd { true };
    std::thread writer([&] {
        Eventually([&] { return m_cue->watched(); });
        for (int i = 0; i < 20; ++i) {
            m_pipe->put('y');
            std::this_thread::sleep_for(10ms);
        }
        // The owner is still in its waits, without the cue.
        watchedAtEnd = m_cue->watched();
    });
    double before = ThreadCpuMs();
    auto end = std::chrono::steady_clock::now() + 400ms;
    while (std::chrono::steady_clock::now() < end)
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT), DWORD(WAIT_TIMEOUT));
    double used = ThreadCpuMs() - before;
    writer.join();
    // An owner that spun on every byte, or on input it can never see
    // consumed, would have used far more.
    EXPECT_LT(used, 100.0);
    EXPECT_FALSE(watchedAtEnd);

    // The next post that follows input brings the cue back.
    m_reader->post = true;
    m_pipe->put('z');
    ASSERT_TRUE(Next(msg));
    EXPECT_EQ(msg.message, kByte);
    EXPECT_EQ(msg.wParam, WPARAM('z'));
    std::atomic<bool> watchedAgain { false };
    std::thread look([&] {
        watchedAgain = Eventually([&] { return m_cue->watched(); }, 5s);
        PostMessage(h, WM_USER, 0, 0);
    });
    ASSERT_TRUE(Next(msg));
    look.join();
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    EXPECT_TRUE(watchedAgain);
    DestroyWindow(h);
}

TEST_F(CuedWait, AWatchingOwnerStillWakesForEverythingElse)
{
    SKIP_ON_ONE_CPU();
    ASSERT_NO_FATAL_FAILURE(StartLinked());
    HWND h = m_window;
    DWORD owner = GetCurrentThreadId();
    struct Case {
        const char* what;
        std::function<void()> act; // on another thread, once the owner watches
        UINT expect;
    };
    std::atomic<bool> sent { false };
    Recording::get().hook = [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_USER + 2)
            sent = true;
        return std::nullopt;
    };
    const Case cases[] = {
        { "a post", [&] { PostMessage(h, WM_USER + 1, 0, 0); }, WM_USER + 1 },
        { "a thread message", [&] { PostThreadMessage(owner, WM_USER + 3, 0, 0); }, WM_USER + 3 },
        { "a sent message", [&] { SendMessage(h, WM_USER + 2, 0, 0); }, 0 },
        { "quit", [&] { PostThreadMessage(owner, WM_QUIT, 5, 0); }, WM_QUIT },
    };
    // Each act comes while the owner sleeps on the cue, in one long wait,
    // which only the act can end in time. While the owner went to sleep
    // without the cue (its device's waiter was busy, on a loaded machine),
    // a retry message sends it to sleep again.
    constexpr UINT kRetry = WM_USER + 50;
    for (const Case& c : cases) {
        sent = false;
        bool reached = false;
        std::thread other([&] {
            for (int retry = 0; retry < 50 && !reached; ++retry) {
                reached = Eventually([&] { return m_cue->watched(); }, 200ms);
                if (!reached)
                    PostMessage(h, kRetry, 0, 0);
            }
            c.act();
        });
        MSG msg {};
        bool woken = false;
        auto start = std::chrono::steady_clock::now();
        for (;;) {
            if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_ALLINPUT) != WAIT_OBJECT_0)
                break;
            bool got = PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); // runs a sent message first
            if (got && msg.message == kRetry)
                continue;
            woken = got || sent;
            break;
        }
        other.join();
        ASSERT_TRUE(reached) << "the owner never slept on the cue";
        EXPECT_TRUE(woken) << c.what << " did not wake the owner";
        // Ended by the act, not by the wait's time-out that looked again.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.what << " did not wake the owner";
        if (c.expect == 0)
            EXPECT_TRUE(sent) << c.what;
        else
            EXPECT_EQ(msg.message, c.expect) << c.what;
    }
    // A timer's due time ends the watching sleep.
    UINT_PTR timer = SetTimer(h, 1, 20, nullptr);
    MSG msg;
    ASSERT_TRUE(Next(msg));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    KillTimer(h, timer);
    DestroyWindow(h);
}

TEST_F(CuedWait, ADeviceThatClosesWhileWatchedLeavesTheOwnerWorking)
{
    SKIP_ON_ONE_CPU();
    ASSERT_NO_FATAL_FAILURE(StartLinked());
    HWND h = m_window;
    std::weak_ptr<ce::InputCue> gone = m_cue;
    std::thread closer([&] {
        Eventually([&] { return m_cue->watched(); });
        m_reader->stop();
        // As a port closes: the cue lets the device go, the device closes,
        // the port's reference goes.
        m_cue->forget();
        m_pipe->closeIn();
        m_cue.reset();
        PostMessage(h, WM_USER, 0, 0);
    });
    MSG msg;
    ASSERT_TRUE(Next(msg));
    closer.join();
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    // Nothing keeps the cue once the owner's wait has let it go.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT), DWORD(WAIT_TIMEOUT));
    EXPECT_TRUE(gone.expired());
    std::thread poster([&] { PostMessage(h, WM_USER + 1, 0, 0); });
    ASSERT_TRUE(Next(msg));
    poster.join();
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    DestroyWindow(h);
}

} // namespace
