#include "kernel/Kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class Probe final : public ce::KernelObject {
public:
    explicit Probe(std::atomic<int>* closes)
        : m_closes(closes)
    {
    }
    void close() override { ++*m_closes; }

private:
    std::atomic<int>* m_closes;
};

DWORD ReturnArgument(LPVOID p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

DWORD SetFlag(LPVOID p)
{
    static_cast<std::atomic<bool>*>(p)->store(true);
    return 7;
}

struct ReleaseFlags {
    std::atomic<bool> release { false };
    std::atomic<bool> done { false };
};

DWORD WaitForRelease(LPVOID p)
{
    auto* flags = static_cast<ReleaseFlags*>(p);
    while (!flags->release.load())
        Sleep(1);
    flags->done = true;
    return 0;
}

} // namespace

// A handle is a small positive integer that fits a 32-bit signed property.
TEST(HandleTable, ValuesAreSmallPositiveIntegers)
{
    std::atomic<int> closes { 0 };
    HANDLE h = ce::InsertHandle(std::make_shared<Probe>(&closes));
    ASSERT_NE(h, nullptr);
    auto value = reinterpret_cast<intptr_t>(h);
    EXPECT_GT(value, 0);
    EXPECT_LE(value, 0x7FFFFFFF);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(closes.load(), 1);
}

// A closed handle is stale even when its slot is reused by a new object.
TEST(HandleTable, StaleHandleIsRejectedAfterSlotReuse)
{
    std::atomic<int> closes { 0 };
    HANDLE first = ce::InsertHandle(std::make_shared<Probe>(&closes));
    ASSERT_TRUE(CloseHandle(first));
    HANDLE second = ce::InsertHandle(std::make_shared<Probe>(&closes));
    ASSERT_NE(first, second);
    EXPECT_EQ(ce::LookupHandle(first), nullptr);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_NE(ce::LookupHandle(second), nullptr);
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_EQ(closes.load(), 2);
}

// Forged values and the invalid-handle value are refused cleanly.
TEST(HandleTable, ForgedValuesFail)
{
    for (intptr_t value : { intptr_t(0), intptr_t(-1), intptr_t(1), intptr_t(0x7FFF0001), intptr_t(0x123456789) }) {
        HANDLE h = reinterpret_cast<HANDLE>(value);
        EXPECT_EQ(ce::LookupHandle(h), nullptr) << value;
        EXPECT_FALSE(CloseHandle(h)) << value;
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED) << value;
    }
}

// The live count goes back to its baseline when every handle is closed.
TEST(HandleTable, CountReturnsToBaseline)
{
    LONG baseline = CeHandleCount();
    std::atomic<int> closes { 0 };
    std::vector<HANDLE> handles;
    for (int i = 0; i < 1000; ++i)
        handles.push_back(ce::InsertHandle(std::make_shared<Probe>(&closes)));
    EXPECT_EQ(CeHandleCount(), baseline + 1000);
    for (HANDLE h : handles)
        CloseHandle(h);
    EXPECT_EQ(CeHandleCount(), baseline);
}

// A suspended thread does not run until resumed; its exit code is STILL_ACTIVE until it ends.
TEST(Threads, SuspendedThreadRunsOnlyAfterResume)
{
    std::atomic<bool> ran { false };
    HANDLE h = CreateThread(nullptr, 0, SetFlag, &ran, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(h, nullptr);
    Sleep(20);
    EXPECT_FALSE(ran.load());
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(h, 10), WAIT_TIMEOUT);
    EXPECT_EQ(ResumeThread(h), 1u);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ran.load());
    ASSERT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(ResumeThread(h), 0u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(ResumeThread(h), 0xFFFFFFFFu);
    EXPECT_FALSE(GetExitCodeThread(h, &code));
}

// The thread's return value becomes its exit code.
TEST(Threads, ExitCodeIsTheReturnValue)
{
    HANDLE h = CreateThread(nullptr, 0, ReturnArgument, reinterpret_cast<LPVOID>(uintptr_t(42)), 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 42u);
    CloseHandle(h);
}

// Closing the handle of a running thread leaves the thread running safely.
TEST(Threads, CloseWhileRunning)
{
    // The flags outlive the test: the thread may still be reading them when
    // the test body has returned.
    static ReleaseFlags flags;
    HANDLE h = CreateThread(nullptr, 0, WaitForRelease, &flags, 0, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(CloseHandle(h));
    flags.release = true;
    while (!flags.done.load())
        Sleep(1);
}

// Critical sections are recursive and exclude other threads.
TEST(CriticalSection, RecursiveAndExclusive)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    std::atomic<bool> otherGotIt { true };
    std::thread([&] { otherGotIt = TryEnterCriticalSection(&cs) != 0; }).join();
    EXPECT_FALSE(otherGotIt.load());
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);

    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                EnterCriticalSection(&cs);
                ++counter;
                LeaveCriticalSection(&cs);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 40000);
    DeleteCriticalSection(&cs);
}

// The last error is kept per thread.
TEST(LastError, PerThread)
{
    SetLastError(1234);
    DWORD seen = 0;
    std::thread([&] {
        SetLastError(99);
        seen = GetLastError();
    }).join();
    EXPECT_EQ(seen, 99u);
    EXPECT_EQ(GetLastError(), 1234u);
}

// LMEM_ZEROINIT gives zeroed memory; LocalSize and LocalReAlloc keep the contents.
TEST(LocalMemory, ZeroInitSizeAndRealloc)
{
    auto* p = static_cast<BYTE*>(LocalAlloc(LMEM_ZEROINIT, 64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(p[i], 0);
    EXPECT_EQ(LocalSize(p), 64u);
    p[63] = 0xAB;
    p = static_cast<BYTE*>(LocalReAlloc(p, 128, LMEM_ZEROINIT));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[63], 0xAB);
    EXPECT_EQ(p[127], 0);
    EXPECT_EQ(LocalFree(p), nullptr);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

// The injector fails exactly the next n allocations, then allocation works again.
TEST(FailureInjection, FailsExactlyTheNextN)
{
    CeFailNextAllocations(2);
    EXPECT_EQ(LocalAlloc(LPTR, 8), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(CreateThread(nullptr, 0, ReturnArgument, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(CeAllocationFailuresPending(), 0);
    void* p = LocalAlloc(LPTR, 8);
    EXPECT_NE(p, nullptr);
    LocalFree(p);
    CeFailNextAllocations(1);
    void* q = LocalAlloc(LPTR, 8);
    EXPECT_EQ(q, nullptr);
    void* block = LocalAlloc(LPTR, 8);
    CeFailNextAllocations(1);
    EXPECT_EQ(LocalReAlloc(block, 64, 0), nullptr);
    LocalFree(block);
    CeFailNextAllocations(0);
}
