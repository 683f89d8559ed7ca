// The byte queue grows by an eighth of its size (4 to 1024 bytes a step),
// zero-fills what it adds, and leaves itself unchanged when it cannot grow.
#include "ByteQueue.h"

#include <gtest/gtest.h>

#include <cstring>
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

} // namespace
