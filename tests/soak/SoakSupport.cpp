#include "SoakSupport.h"

#include "kernel/Kernel.h"
#include "oleaut/OleAuto.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace soak {

namespace {

long CountEntries(const char* path)
{
    DIR* dir = opendir(path);
    if (!dir)
        return -1;
    long count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    return count;
}

long StatusField(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    size_t length = std::strlen(name);
    while (std::getline(status, line)) {
        if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':')
            return std::stol(line.substr(length + 1));
    }
    return -1;
}

// A sanitizer starts a helper thread of its own at the first thread
// creation; starting one thread before any test takes its baseline keeps
// that helper out of the thread counts.
const bool g_helperThreadsStarted = [] {
    std::thread([] { }).join();
    return true;
}();

std::atomic<UINT> g_watched { 0 };
std::atomic<uint64_t> g_accepted { 0 };
std::atomic<uint64_t> g_refused { 0 };

} // namespace

ProcessUse ProcessUse::Now()
{
    ProcessUse use;
    use.handles = CeHandleCount();
    use.windows = CeWindowCount();
    // The directory stream itself holds a descriptor while it is read.
    use.fds = CountEntries("/proc/self/fd") - 1;
    use.threads = CountEntries("/proc/self/task");
    use.rssKiB = StatusField("VmRSS");
    use.peakRssKiB = StatusField("VmHWM");
    return use;
}

ProcessUse ProcessUse::Settled(long threads)
{
    PumpUntil([&] { return CountEntries("/proc/self/task") <= threads; }, 1000);
    return Now();
}

std::string ProcessUse::Describe() const
{
    std::ostringstream out;
    out << "handles " << handles << ", windows " << windows << ", threads " << threads << ", fds " << fds
        << ", rss " << rssKiB << " KiB (peak " << peakRssKiB << " KiB)";
    return out.str();
}

std::set<int> ThreadIds()
{
    std::set<int> ids;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return ids;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            ids.insert(std::atoi(entry->d_name));
    }
    closedir(dir);
    return ids;
}

long ThreadTicks(int tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return -1;
    // The command name may hold blanks; the fields after it are plain.
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Fields from the state (3rd) on: utime is the 14th, stime the 15th.
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            utime = std::stol(field);
        if (index == 15) {
            stime = std::stol(field);
            return utime + stime;
        }
    }
    return -1;
}

long TicksPerSecond()
{
    return sysconf(_SC_CLK_TCK);
}

bool SanitizedBuild()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
            if (pred())
                return true;
        }
        if (pred())
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // Bytes fed by another thread post nothing until the reader has
        // them, so the wait is short enough to see the predicate change.
        MsgWaitForMultipleObjectsEx(0, nullptr, DWORD(std::min<long>(left.count(), 2)), QS_ALLINPUT,
            MWMO_INPUTAVAILABLE);
    }
}

void PumpPending()
{
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

void WatchPostedMessage(UINT message)
{
    g_watched = message;
    TakePostCounts();
}

PostCounts TakePostCounts()
{
    uint64_t accepted = g_accepted.exchange(0);
    uint64_t refused = g_refused.exchange(0);
    return PostCounts { accepted + refused, refused };
}

uint64_t RefusedSoFar()
{
    return g_refused.load();
}

uint64_t AcceptedSoFar()
{
    return g_accepted.load();
}

uint8_t ByteStream::Next()
{
    // xorshift64*: fast, and every seed gives a long period.
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    return uint8_t((m_state * 0x2545F4914F6CDD1Dull) >> 56);
}

void ByteStream::Fill(uint8_t* out, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        out[i] = Next();
}

uint64_t ByteStream::Uniform(uint64_t bound)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | Next();
    return bound ? value % bound : 0;
}

bool StreamChecker::Take(const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        uint8_t expected = m_expected.Next();
        if (bytes[i] != expected && Ok())
            m_firstBad = m_count + i;
    }
    m_count += count;
    return Ok();
}

bool AppendTextBytes(const VARIANT& value, std::vector<uint8_t>& out)
{
    if (value.vt != VT_BSTR)
        return false;
    int length = int(SysStringLen(value.bstrVal));
    if (length == 0)
        return true;
    size_t at = out.size();
    out.resize(at + size_t(length));
    int got = WideCharToMultiByte(CP_ACP, 0, value.bstrVal, length, reinterpret_cast<LPSTR>(out.data() + at), length,
        nullptr, nullptr);
    if (got != length) {
        out.resize(at);
        return false;
    }
    return true;
}

} // namespace soak

// The platform offers no count of the posts a full queue refused, so the
// soak program puts itself in front of PostMessage (the executable exports
// this definition, which the dynamic linker prefers) and forwards each call.
extern "C" BOOL PostMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    using Post = BOOL (*)(HWND, UINT, WPARAM, LPARAM);
    static Post real = reinterpret_cast<Post>(dlsym(RTLD_NEXT, "PostMessage"));
    BOOL ok = real(hWnd, Msg, wParam, lParam);
    if (Msg == soak::g_watched.load(std::memory_order_relaxed)) {
        // Counted once the platform has answered, so the accepted count
        // never runs ahead of the queue.
        (ok ? soak::g_accepted : soak::g_refused).fetch_add(1, std::memory_order_relaxed);
    }
    return ok;
}
