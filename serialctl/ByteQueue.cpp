#include "ByteQueue.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ce {

namespace {

constexpr int64_t kMaxSize = std::numeric_limits<int32_t>::max();
// Blocks up to this size survive Resize(0) as the spare; larger ones go back.
constexpr int64_t kSpareLimit = 256 * 1024;

BYTE* Allocate(int64_t bytes)
{
    return static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, static_cast<SIZE_T>(bytes)));
}

} // namespace

ByteQueue::~ByteQueue()
{
    if (m_block)
        LocalFree(m_block);
    if (m_spare)
        LocalFree(m_spare);
}

bool ByteQueue::FirstBlock(int64_t n)
{
    if (m_spare && m_spareSize >= n) {
        // The first allocation of the rule, served from the spare: it still
        // meets the failure injector as an allocation would.
        if (ShouldFailAllocation()) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        m_block = m_spare;
        m_blockSize = m_spareSize;
        m_spare = nullptr;
        m_spareSize = 0;
    } else {
        BYTE* block = Allocate(n);
        if (!block)
            return false;
        if (m_spare) {
            LocalFree(m_spare);
            m_spare = nullptr;
            m_spareSize = 0;
        }
        m_block = block;
        m_blockSize = n;
    }
    m_head = 0;
    m_capacity = static_cast<int32_t>(n);
    return true;
}

void ByteQueue::Compact()
{
    if (m_head == 0)
        return;
    std::memmove(m_block, m_block + m_head, static_cast<size_t>(m_size));
    m_head = 0;
}

bool ByteQueue::Reserve(int64_t n)
{
    if (!m_block)
        return FirstBlock(n);

    int64_t capacity = m_capacity;
    bool grows = n > m_capacity;
    if (grows) {
        int64_t step = m_growBy;
        if (step == 0)
            step = std::clamp<int64_t>(m_size / 8, 4, 1024);
        capacity = std::max(int64_t(m_capacity) + step, n);
        // Near the limit the last step is cut short rather than refused, so
        // the queue can still fill up to the largest size it can describe.
        capacity = std::min(capacity, kMaxSize);
    }

    if (capacity <= m_blockSize && (m_head + n <= m_blockSize || m_size <= m_head)) {
        // The block covers the step. Moving the bytes to the front costs no
        // more than the bytes dropped since they were last moved.
        if (grows && ShouldFailAllocation()) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        if (m_head + n > m_blockSize)
            Compact();
        m_capacity = static_cast<int32_t>(capacity);
        return true;
    }

    // A new block, at least twice the old one, so that a queue grown by the
    // rule's steps is copied a bounded number of times per byte.
    int64_t blockSize = std::max(capacity, std::min(kMaxSize, m_blockSize * 2));
    DWORD lastError = GetLastError();
    BYTE* block = Allocate(blockSize);
    if (!block) {
        if (grows)
            return false;
        // Within the capacity a resize cannot fail: the block holds it once
        // the bytes are moved to the front.
        SetLastError(lastError);
        Compact();
        return true;
    }
    std::memcpy(block, m_block + m_head, static_cast<size_t>(m_size));
    LocalFree(m_block);
    m_block = block;
    m_blockSize = blockSize;
    m_head = 0;
    m_capacity = static_cast<int32_t>(capacity);
    return true;
}

bool ByteQueue::Resize(int64_t n)
{
    if (n < 0 || n > kMaxSize)
        return false;
    if (n == 0) {
        if (m_block) {
            if (m_blockSize <= kSpareLimit && (!m_spare || m_spareSize < m_blockSize)) {
                if (m_spare)
                    LocalFree(m_spare);
                m_spare = m_block;
                m_spareSize = m_blockSize;
            } else {
                LocalFree(m_block);
            }
        }
        m_block = nullptr;
        m_blockSize = 0;
        m_head = 0;
        m_size = 0;
        m_capacity = 0;
        return true;
    }
    if (n > m_size) {
        if (!Reserve(n))
            return false;
        std::memset(m_block + m_head + m_size, 0, static_cast<size_t>(n - m_size));
    }
    m_size = static_cast<int32_t>(n);
    return true;
}

bool ByteQueue::AppendByte(BYTE byte)
{
    return Append(&byte, 1);
}

bool ByteQueue::Append(const BYTE* bytes, int64_t count)
{
    if (count <= 0)
        return true;
    int64_t n = int64_t(m_size) + count;
    if (n > kMaxSize || !Reserve(n))
        return false;
    std::memcpy(m_block + m_head + m_size, bytes, static_cast<size_t>(count));
    m_size = static_cast<int32_t>(n);
    return true;
}

void ByteQueue::DropFront(int32_t count)
{
    if (count <= 0)
        return;
    if (count > m_size)
        count = m_size;
    m_head += count;
    m_size -= count;
    if (m_size == 0)
        m_head = 0;
}

} // namespace ce
