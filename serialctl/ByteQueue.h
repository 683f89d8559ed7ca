// A growable array of bytes: the receive queue of a serial channel and the
// send queue of the serial control.
//
//     ce::ByteQueue queue;
//     queue.AppendByte(0x41);      // capacity 1: the first allocation is exact
//     queue.AppendByte(0x42);      // capacity 5: then steps of size / 8, 4 to 1024
//     queue.Append(run, 4096);     // one growth step and one copy for the run
//     queue.DropFront(1);          // size 4097, nothing moved
//     queue.Resize(0);             // emptied: capacity 0, Data() null
//
// Capacity() follows the growth rule above exactly. The storage behind it
// is managed so that every operation costs time in proportion to the bytes
// it moves: the block grows geometrically when the rule's small steps would
// copy the queue again and again, DropFront advances a start offset instead
// of moving the rest, and a small block freed by Resize(0) is kept for the
// next first allocation. None of this shows in Size, Capacity, Data's
// contents or any result.
//
// Storage comes from LocalAlloc, and every growth step of the rule meets the
// platform's allocation-failure injector once, whether or not the block in
// hand already covers it; a failed growth leaves the queue as it was. The
// size never exceeds what a 32-bit signed count holds.
//
// Thread safety: none of its own; the owner guards it with its lock.
#pragma once

#include "kernel/Kernel.h"

#include <cstdint>

namespace ce {

class ByteQueue {
public:
    ByteQueue() = default;
    ~ByteQueue();
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;

    // Sets the size to n bytes; new bytes read as zero. 0 frees the storage.
    // False, with the queue unchanged, when n is negative, does not fit a
    // 32-bit signed size, or the storage cannot be allocated.
    [[nodiscard]] bool Resize(int64_t n);
    // Stores the byte last; false (nothing stored) when growing fails.
    [[nodiscard]] bool AppendByte(BYTE byte);
    // Stores count bytes last, growing as Resize(Size() + count) would; false
    // (nothing stored) when growing fails. bytes must not point into the queue.
    [[nodiscard]] bool Append(const BYTE* bytes, int64_t count);
    // Removes the first count bytes; the storage stays allocated. A count
    // above the size removes everything, a negative one nothing.
    void DropFront(int32_t count);

    int32_t Size() const { return m_size; }
    int32_t Capacity() const { return m_capacity; }
    const BYTE* Data() const { return m_block ? m_block + m_head : nullptr; }
    // 0 means automatic growth (size / 8, clamped to 4..1024).
    void SetGrowBy(int32_t growBy) { m_growBy = growBy < 0 ? 0 : growBy; }
    int32_t GrowBy() const { return m_growBy; }

private:
    // Makes room for n > Size() bytes from Data() on and applies the growth
    // rule to the capacity; the size and the bytes held stay as they are.
    bool Reserve(int64_t n);
    bool FirstBlock(int64_t n);
    void Compact();

    BYTE* m_block { nullptr };   // the storage; the queue starts m_head bytes in
    int64_t m_blockSize { 0 };   // at least m_capacity
    int32_t m_head { 0 };
    int32_t m_size { 0 };
    int32_t m_capacity { 0 };
    int32_t m_growBy { 0 };
    BYTE* m_spare { nullptr };   // a block kept by Resize(0) for the next first allocation
    int64_t m_spareSize { 0 };
};

} // namespace ce
