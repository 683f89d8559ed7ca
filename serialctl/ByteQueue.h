// A growable array of bytes: the receive queue of a serial channel and the
// send queue of the serial control.
//
//     ce::ByteQueue queue;
//     queue.AppendByte(0x41);      // capacity 1: the first allocation is exact
//     queue.AppendByte(0x42);      // capacity 5: then steps of size / 8, 4 to 1024
//     queue.DropFront(1);          // size 1, storage kept
//     queue.Resize(0);             // storage freed
//
// Storage comes from LocalAlloc, so the platform's allocation-failure
// injector reaches every growth step; a failed growth leaves the queue as it
// was. The size never exceeds what a 32-bit signed count holds.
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
    // Removes the first count bytes; the storage stays allocated. A count
    // above the size removes everything, a negative one nothing.
    void DropFront(int32_t count);

    int32_t Size() const { return m_size; }
    int32_t Capacity() const { return m_capacity; }
    const BYTE* Data() const { return m_data; }
    // 0 means automatic growth (size / 8, clamped to 4..1024).
    void SetGrowBy(int32_t growBy) { m_growBy = growBy < 0 ? 0 : growBy; }
    int32_t GrowBy() const { return m_growBy; }

private:
    BYTE* m_data { nullptr };
    int32_t m_size { 0 };
    int32_t m_capacity { 0 };
    int32_t m_growBy { 0 };
};

} // namespace ce
