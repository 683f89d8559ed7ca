// The byte queue grows by an eighth of its size (4 to 1024 bytes a step),
// zero-fills what it adds, and leaves itself unchanged when it cannot grow.
#include "ByteQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct SerialctlByteQueue : ::testing::Test {
    void TearDown() override { CeFailNextAllocations(0); }
    ce::ByteQueue queue;
};

// Single appends from empty: the first allocation is exact, then steps of 4.
TEST_F(SerialctlByteQueue, SingleAppendsGrowOneThenByFours)
{
    const std::vector<int32_t> capacities { 1, 5, 5, 5, 5, 9, 9, 9, 9, 13 };
    for (size_t i = 0; i < capacities.size(); ++i) {
        ASSERT_TRUE(queue.AppendByte(BYTE(0x30 + i)));
        EXPECT_EQ(queue.Size(), int32_t(i + 1));
        EXPECT_EQ(queue.Capacity(), capacities[i]) << "after append " << i + 1;
    }
    EXPECT_EQ(std::memcmp(queue.Data(), "0123456789", 10), 0);
}

// The step is size / 8 clamped to 4..1024, taken from a full queue of the given size.
TEST_F(SerialctlByteQueue, StepIsAnEighthOfTheSizeClamped)
{
    struct Case {
        int32_t full;
        int32_t capacityAfterAppend;
    };
    const Case cases[] = { { 31, 35 }, { 32, 36 }, { 40, 45 }, { 100, 112 }, { 8191, 9214 }, { 8192, 9216 }, { 20000, 21024 } };
    for (const Case& c : cases) {
        ce::ByteQueue q;
        ASSERT_TRUE(q.Resize(c.full));
        ASSERT_EQ(q.Capacity(), c.full);
        ASSERT_TRUE(q.AppendByte(0xAA));
        EXPECT_EQ(q.Capacity(), c.capacityAfterAppend) << "from " << c.full;
        EXPECT_EQ(q.Size(), c.full + 1);
    }
}

// A request beyond capacity + step is met exactly; an explicit growBy replaces the automatic step.
TEST_F(SerialctlByteQueue, LargeRequestsAndExplicitStep)
{
    ASSERT_TRUE(queue.Resize(5));
    ASSERT_TRUE(queue.Resize(50));
    EXPECT_EQ(queue.Capacity(), 50);

    ce::ByteQueue stepped;
    stepped.SetGrowBy(100);
    ASSERT_TRUE(stepped.Resize(8));
    ASSERT_TRUE(stepped.AppendByte(1));
    EXPECT_EQ(stepped.Capacity(), 108);
}

// Growing within capacity zero-fills the bytes between the old and new size; shrinking keeps the storage.
TEST_F(SerialctlByteQueue, ResizeZeroFillsAndKeepsStorageWhenShrinking)
{
    ASSERT_TRUE(queue.Resize(8));
    std::memset(const_cast<BYTE*>(queue.Data()), 0xFF, 8);
    const BYTE* storage = queue.Data();
    ASSERT_TRUE(queue.Resize(2));
    EXPECT_EQ(queue.Capacity(), 8);
    EXPECT_EQ(queue.Data(), storage);
    ASSERT_TRUE(queue.Resize(6));
    const BYTE expected[6] = { 0xFF, 0xFF, 0, 0, 0, 0 };
    EXPECT_EQ(std::memcmp(queue.Data(), expected, 6), 0);
    ASSERT_TRUE(queue.Resize(0));
    EXPECT_EQ(queue.Data(), nullptr);
    EXPECT_EQ(queue.Capacity(), 0);
    EXPECT_EQ(queue.Size(), 0);
}

// DropFront moves the rest to the front and keeps the storage; counts out of range are cut to the size.
TEST_F(SerialctlByteQueue, DropFrontMovesTheRest)
{
    for (char c : std::string("abcdef"))
        ASSERT_TRUE(queue.AppendByte(BYTE(c)));
    int32_t capacity = queue.Capacity();
    queue.DropFront(2);
    ASSERT_EQ(queue.Size(), 4);
    EXPECT_EQ(std::memcmp(queue.Data(), "cdef", 4), 0);
    EXPECT_EQ(queue.Capacity(), capacity);
    queue.DropFront(-3);
    EXPECT_EQ(queue.Size(), 4);
    queue.DropFront(99);
    EXPECT_EQ(queue.Size(), 0);
    EXPECT_EQ(queue.Capacity(), capacity);

    ce::ByteQueue empty;
    empty.DropFront(1);
    EXPECT_EQ(empty.Size(), 0);
}

// A failed allocation, first or growing, leaves size, capacity and contents as they were.
TEST_F(SerialctlByteQueue, FailedGrowthLeavesTheQueueUnchanged)
{
    CeFailNextAllocations(1);
    EXPECT_FALSE(queue.AppendByte(1));
    EXPECT_EQ(queue.Size(), 0);
    EXPECT_EQ(queue.Data(), nullptr);

    for (BYTE b = 1; b <= 5; ++b)
        ASSERT_TRUE(queue.AppendByte(b));
    const BYTE* storage = queue.Data();
    CeFailNextAllocations(1);
    EXPECT_FALSE(queue.AppendByte(6));
    EXPECT_EQ(queue.Size(), 5);
    EXPECT_EQ(queue.Capacity(), 5);
    EXPECT_EQ(queue.Data(), storage);
    const BYTE expected[5] = { 1, 2, 3, 4, 5 };
    EXPECT_EQ(std::memcmp(queue.Data(), expected, 5), 0);
    EXPECT_TRUE(queue.AppendByte(6));
}

// Sizes beyond a 32-bit signed count, and negative sizes, are refused like a failed allocation.
TEST_F(SerialctlByteQueue, SizeNeverPassesThirtyTwoBitsSigned)
{
    ASSERT_TRUE(queue.AppendByte(7));
    EXPECT_FALSE(queue.Resize(int64_t(INT32_MAX) + 1));
    EXPECT_FALSE(queue.Resize(int64_t(1) << 40));
    EXPECT_FALSE(queue.Resize(-1));
    EXPECT_EQ(queue.Size(), 1);
    EXPECT_EQ(queue.Capacity(), 1);
    EXPECT_EQ(queue.Data()[0], 7);
}

// The growth rule written out plainly: what Size and Capacity must read
// whatever the storage behind them does.
struct RuleModel {
    std::string bytes;
    int64_t capacity { 0 };

    void Clear()
    {
        bytes.clear();
        capacity = 0;
    }
    // Capacity after growing to n bytes.
    void Grow(int64_t n)
    {
        if (n <= int64_t(bytes.size()))
            return;
        if (capacity == 0)
            capacity = n;
        else if (n > capacity)
            capacity = std::max<int64_t>(capacity + std::clamp<int64_t>(int64_t(bytes.size()) / 8, 4, 1024), n);
    }
};

// Runs, single bytes, drops from the front and empties, in a random mix that
// keeps the queue large enough for the 1024-byte steps: size, capacity and
// contents read as the rule says after every step.
TEST_F(SerialctlByteQueue, MixedAppendsAndDropsFollowTheRule)
{
    std::mt19937 random(1234);
    RuleModel model;
    std::string run;
    for (int step = 0; step < 4000; ++step) {
        int what = int(random() % 100);
        if (what < 40) {
            size_t count = random() % (what < 5 ? 20000 : 300);
            run.resize(count);
            for (char& c : run)
                c = char(random());
            model.Grow(int64_t(model.bytes.size() + count));
            model.bytes += run;
            ASSERT_TRUE(queue.Append(reinterpret_cast<const BYTE*>(run.data()), int64_t(count)));
        } else if (what < 70) {
            char c = char(random());
            model.Grow(int64_t(model.bytes.size() + 1));
            model.bytes.push_back(c);
            ASSERT_TRUE(queue.AppendByte(BYTE(c)));
        } else if (what < 98) {
            int32_t count = int32_t(random() % 700);
            model.bytes.erase(0, std::min<size_t>(size_t(count), model.bytes.size()));
            queue.DropFront(count);
        } else {
            model.Clear();
            ASSERT_TRUE(queue.Resize(0));
            EXPECT_EQ(queue.Data(), nullptr);
        }
        ASSERT_EQ(queue.Size(), int32_t(model.bytes.size())) << "step " << step;
        ASSERT_EQ(queue.Capacity(), model.capacity) << "step " << step;
        if (!model.bytes.empty()) {
            ASSERT_EQ(std::memcmp(queue.Data(), model.bytes.data(), model.bytes.size()), 0) << "step " << step;
        }
    }
}

// A run grows the queue as one Resize to the new size would, and lands after what is there.
TEST_F(SerialctlByteQueue, RunAppendsGrowAsOneResize)
{
    const std::string text = "0123456789";
    ASSERT_TRUE(queue.Append(reinterpret_cast<const BYTE*>(text.data()), 3));
    EXPECT_EQ(queue.Capacity(), 3);
    ASSERT_TRUE(queue.Append(reinterpret_cast<const BYTE*>(text.data()) + 3, 2));
    EXPECT_EQ(queue.Capacity(), 7); // 3 + step 4
    ASSERT_TRUE(queue.Append(reinterpret_cast<const BYTE*>(text.data()) + 5, 5));
    EXPECT_EQ(queue.Capacity(), 11);
    EXPECT_EQ(queue.Size(), 10);
    EXPECT_EQ(std::memcmp(queue.Data(), text.data(), 10), 0);
    EXPECT_TRUE(queue.Append(nullptr, 0));
    EXPECT_EQ(queue.Size(), 10);
}

// After bytes were dropped from the front, a resize within the capacity
// still zero-fills what it adds and keeps the bytes before it.
TEST_F(SerialctlByteQueue, ResizeAfterDropFrontZeroFills)
{
    const std::string text = "abcdefghij";
    ASSERT_TRUE(queue.Append(reinterpret_cast<const BYTE*>(text.data()), 10));
    queue.DropFront(7);
    ASSERT_TRUE(queue.Resize(9));
    EXPECT_EQ(queue.Capacity(), 10);
    const BYTE expected[9] = { 'h', 'i', 'j', 0, 0, 0, 0, 0, 0 };
    EXPECT_EQ(std::memcmp(queue.Data(), expected, 9), 0);
}

// Every growth step of the rule can fail, also one that needs no new
// storage (after an emptying, or when the storage already has room), and a
// failed run stores nothing.
TEST_F(SerialctlByteQueue, EveryGrowthStepMeetsTheFailureInjector)
{
    std::vector<BYTE> bytes(3000, 0x5A);
    ASSERT_TRUE(queue.Append(bytes.data(), 100));
    ASSERT_TRUE(queue.Resize(0));
    CeFailNextAllocations(1);
    EXPECT_FALSE(queue.Append(bytes.data(), 10));
    EXPECT_EQ(queue.Size(), 0);
    EXPECT_EQ(queue.Data(), nullptr);

    ASSERT_TRUE(queue.Append(bytes.data(), 10));
    for (int i = 0; i < 40; ++i) {
        int32_t size = queue.Size();
        int32_t capacity = queue.Capacity();
        CeFailNextAllocations(1);
        bool stored = queue.AppendByte(BYTE(i));
        if (size < capacity) {
            // Within the capacity nothing is allocated, so nothing can fail.
            EXPECT_TRUE(stored);
            CeFailNextAllocations(0);
            continue;
        }
        EXPECT_FALSE(stored) << "growth from " << capacity;
        EXPECT_EQ(queue.Size(), size);
        EXPECT_EQ(queue.Capacity(), capacity);
        ASSERT_TRUE(queue.AppendByte(BYTE(i)));
    }
    int32_t size = queue.Size();
    CeFailNextAllocations(1);
    EXPECT_FALSE(queue.Append(bytes.data(), int64_t(bytes.size())));
    EXPECT_EQ(queue.Size(), size);
}

} // namespace
