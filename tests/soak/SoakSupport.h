// Helpers of the soak and fault tests: what the process holds (handles,
// threads, descriptors, memory), the CPU time of one thread, a message pump
// that sleeps until something is posted, a byte stream that a reader can
// check as it goes, and a count of the window messages the platform refused
// to post.
//
//     ProcessUse before = ProcessUse::Now();
//     ... thousands of cycles ...
//     ProcessUse after = ProcessUse::Now();
//     EXPECT_EQ(after.handles, before.handles);
//
// Thread safety: ProcessUse and ThreadTicks read /proc and may be called from
// any thread; PumpUntil runs on the thread whose queue it drains; the post
// counters are atomic.
#pragma once

#include "oleaut/AutoTypes.h"
#include "user/User.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace soak {

struct ProcessUse {
    long handles { 0 };   // live entries of the platform's handle table
    long windows { 0 };   // live windows
    long threads { 0 };   // entries of /proc/self/task
    long fds { 0 };       // entries of /proc/self/fd
    long rssKiB { 0 };    // resident set now
    long peakRssKiB { 0 };// the resident set's high-water mark

    static ProcessUse Now();
    // Now(), once the thread count has come down to `threads` or a second
    // has passed: a thread that has returned may linger in /proc a moment.
    static ProcessUse Settled(long threads);
    std::string Describe() const;
};

// Thread ids of the process now.
std::set<int> ThreadIds();
// User plus system time of one thread, in clock ticks; -1 when it is gone.
long ThreadTicks(int tid);
long TicksPerSecond();

// True when the build runs under a sanitizer, whose allocator keeps freed
// memory in quarantine and makes resident-set figures meaningless.
bool SanitizedBuild();

// Dispatches this thread's messages until pred() holds or timeoutMs passes,
// sleeping in the platform's message wait while the queue is empty.
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs);
// Dispatches what is queued now, and what is posted meanwhile, until the
// queue is empty.
void PumpPending();

// Counts of PostMessage calls carrying one message number, and of those the
// platform refused (a full queue), since the last reset.
struct PostCounts {
    uint64_t posted { 0 };
    uint64_t refused { 0 };
};
void WatchPostedMessage(UINT message);
PostCounts TakePostCounts();
uint64_t RefusedSoFar();
// Posts of the watched message the platform accepted so far.
uint64_t AcceptedSoFar();

// A reproducible byte stream: the same seed gives the same bytes, so a
// reader can check what arrives against a second stream with that seed.
class ByteStream {
public:
    explicit ByteStream(uint64_t seed)
        : m_state(seed ? seed : 0x9E3779B97F4A7C15ull)
    {
    }
    uint8_t Next();
    void Fill(uint8_t* out, size_t count);
    uint64_t Uniform(uint64_t bound); // 0 .. bound-1

private:
    uint64_t m_state;
};

// Checks arriving bytes against the stream they came from: every byte once,
// in order.
class StreamChecker {
public:
    explicit StreamChecker(uint64_t seed)
        : m_expected(seed)
    {
    }
    // False (and the offset kept) at the first byte that differs.
    bool Take(const uint8_t* bytes, size_t count);
    uint64_t Count() const { return m_count; }
    bool Ok() const { return m_firstBad == UINT64_MAX; }
    uint64_t FirstBad() const { return m_firstBad; }

private:
    ByteStream m_expected;
    uint64_t m_count { 0 };
    uint64_t m_firstBad { UINT64_MAX };
};

// The bytes of a ReadData result in text form (every byte one character of
// the ANSI page), appended to out; false for any other type.
bool AppendTextBytes(const VARIANT& value, std::vector<uint8_t>& out);

} // namespace soak
