#include "ByteQueue.h"

#include <cstring>
#include <limits>

namespace ce {

namespace {

constexpr int64_t kMaxSize = std::numeric_limits<int32_t>::max();

BYTE* AllocateZeroed(int64_t bytes)
{
    return static_cast<BYTE*>(LocalAlloc(LMEM_ZEROINIT, static_cast<SIZE_T>(bytes)));
}

} // namespace

ByteQueue::~ByteQueue()
{
    if (m_data)
        LocalFree(m_data);
}

bool ByteQueue::Resize(int64_t n)
{
    if (n < 0 || n > kMaxSize)
        return false;
    if (n == 0) {
        if (m_data)
            LocalFree(m_data);
        m_data = nullptr;
        m_size = 0;
        m_capacity = 0;
        return true;
    }
    if (!m_data) {
        BYTE* storage = AllocateZeroed(n);
        if (!storage)
            return false;
        m_data = storage;
        m_size = static_cast<int32_t>(n);
        m_capacity = static_cast<int32_t>(n);
        return true;
    }
    if (n <= m_capacity) {
        if (n > m_size)
            std::memset(m_data + m_size, 0, static_cast<size_t>(n - m_size));
        m_size = static_cast<int32_t>(n);
        return true;
    }

    int64_t step = m_growBy;
    if (step == 0) {
        step = m_size / 8;
        if (step < 4)
            step = 4;
        else if (step > 1024)
            step = 1024;
    }
    int64_t capacity = int64_t(m_capacity) + step;
    if (capacity < n)
        capacity = n;
    // Near the limit the last step is cut short rather than refused, so the
    // queue can still fill up to the largest size it can describe.
    if (capacity > kMaxSize)
        capacity = kMaxSize;
    BYTE* storage = AllocateZeroed(capacity);
    if (!storage)
        return false;
    std::memcpy(storage, m_data, static_cast<size_t>(m_size));
    LocalFree(m_data);
    m_data = storage;
    m_size = static_cast<int32_t>(n);
    m_capacity = static_cast<int32_t>(capacity);
    return true;
}

bool ByteQueue::AppendByte(BYTE byte)
{
    if (!Resize(int64_t(m_size) + 1))
        return false;
    m_data[m_size - 1] = byte;
    return true;
}

void ByteQueue::DropFront(int32_t count)
{
    if (count <= 0)
        return;
    if (count > m_size)
        count = m_size;
    if (count == 0)
        return;
    std::memmove(m_data, m_data + count, static_cast<size_t>(m_size - count));
    m_size -= count;
}

} // namespace ce
