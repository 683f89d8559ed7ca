/*
 * Implements IStream over a byte vector that several streams can share. Each stream object has its
 * own position, while the bytes and the mutex that guards both bytes and positions sit in the
 * SharedBuffer. Writes and size increases go through one growing step that fills new space with
 * zeros and turns a failed allocation into a result code. The exported functions at the end create
 * streams that are empty or filled from a caller's bytes, and read a stream's whole content back
 * into a task-memory block.
 */
#include "com/MemoryStream.h"

#include "com/Com.h"
#include "kernel/Kernel.h"

#include <atomic>
#include <cstring>
#include <new>

namespace ce::comimpl {

namespace {

// Lifetime is by reference count, starting at one for the creator. The buffer lives as long as
// some stream or storage element still points to it.
class MemoryStream final : public IStream {
public:
    MemoryStream(std::shared_ptr<SharedBuffer> buffer, std::u16string name, ULONGLONG position)
        : m_buffer(std::move(buffer))
        , m_name(std::move(name))
        , m_position(position)
    {
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override
    {
        ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

    // Reading at or past the end succeeds with 0 bytes, so callers must look at the count and not
    // at the result. With 10 bytes, position 8 and cb 5, it copies 2 and moves to 10.
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pcbRead)
            *pcbRead = 0;
        if (!pv && cb)
            return STG_E_INVALIDPOINTER;
        std::lock_guard lock(m_buffer->mutex);
        auto& bytes = m_buffer->bytes;
        ULONG count = 0;
        // Seek may have gone past the end, or another stream may have shrunk the buffer. The
        // unsigned subtraction below would then wrap, so it is made only after this test.
        if (m_position < bytes.size())
            count = ULONG(std::min<ULONGLONG>(cb, bytes.size() - m_position));
        if (count)
            std::memcpy(pv, bytes.data() + m_position, count);
        m_position += count;
        if (pcbRead)
            *pcbRead = count;
        return S_OK;
    }

    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten)
            *pcbWritten = 0;
        if (!pv && cb)
            return STG_E_INVALIDPOINTER;
        std::lock_guard lock(m_buffer->mutex);
        // The sum cannot wrap: Seek keeps positions within the signed 64-bit range and cb has 32
        // bits.
        ULONGLONG end = m_position + cb;
        if (end > kMaxStreamSize)
            return STG_E_MEDIUMFULL;
        // Growing comes before the copy and before the position moves, so a failure changes
        // neither. With 4 bytes and position 10, writing 2 bytes gives a size of 12 with bytes 4
        // to 9 zero.
        if (HRESULT hr = Grow(end); FAILED(hr))
            return hr;
        if (cb)
            std::memcpy(m_buffer->bytes.data() + m_position, pv, cb);
        m_position = end;
        if (pcbWritten)
            *pcbWritten = cb;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override
    {
        std::lock_guard lock(m_buffer->mutex);
        LONGLONG base = 0;
        switch (dwOrigin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = LONGLONG(m_position);
            break;
        case STREAM_SEEK_END:
            base = LONGLONG(m_buffer->bytes.size());
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        LONGLONG target = 0;
        // Refuses both overflow and a place before the start, leaving the position alone: from 10,
        // a move of -12 gives -2 and fails. A target past the end is accepted, and the buffer does
        // not grow until something is written there.
        if (__builtin_add_overflow(base, dlibMove.QuadPart, &target) || target < 0)
            return STG_E_INVALIDFUNCTION;
        m_position = ULONGLONG(target);
        if (plibNewPosition)
            plibNewPosition->QuadPart = m_position;
        return S_OK;
    }

    // Changes the shared bytes, so clones see the new size as well. No position is adjusted; one
    // left past the end reads 0 bytes.
    HRESULT SetSize(ULARGE_INTEGER libNewSize) override
    {
        if (libNewSize.QuadPart > kMaxStreamSize)
            return STG_E_MEDIUMFULL;
        std::lock_guard lock(m_buffer->mutex);
        if (libNewSize.QuadPart > m_buffer->bytes.size())
            return Grow(libNewSize.QuadPart);
        m_buffer->bytes.resize(size_t(libNewSize.QuadPart));
        return S_OK;
    }

    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override
    {
        if (pcbRead)
            pcbRead->QuadPart = 0;
        if (pcbWritten)
            pcbWritten->QuadPart = 0;
        if (!pstm)
            return STG_E_INVALIDPOINTER;
        std::vector<BYTE> chunk;
        {
            std::lock_guard lock(m_buffer->mutex);
            auto& bytes = m_buffer->bytes;
            ULONGLONG count = 0;
            // Clamping to what is left lets a caller pass a huge cb to copy the rest, and keeps
            // the chunk no larger than the buffer.
            if (m_position < bytes.size())
                count = std::min<ULONGLONG>(cb.QuadPart, bytes.size() - m_position);
            if (ce::ShouldFailAllocation())
                return E_OUTOFMEMORY;
            chunk.assign(bytes.begin() + ptrdiff_t(m_position), bytes.begin() + ptrdiff_t(m_position + count));
            // The position advances by what was taken from this stream, before the destination is
            // written, so a failed Write does not move it back.
            m_position += count;
        }
        if (pcbRead)
            pcbRead->QuadPart = chunk.size();
        // The lock is not held here: the destination may share this buffer.
        ULONG written = 0;
        HRESULT hr = pstm->Write(chunk.data(), ULONG(chunk.size()), &written);
        if (pcbWritten)
            pcbWritten->QuadPart = written;
        return hr;
    }

    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override
    {
        if (!pstatstg)
            return STG_E_INVALIDPOINTER;
        std::memset(pstatstg, 0, sizeof *pstatstg);
        pstatstg->type = STGTY_STREAM;
        pstatstg->grfMode = STGM_READWRITE;
        {
            // The lock is needed for the size alone; m_name does not change after construction.
            std::lock_guard lock(m_buffer->mutex);
            pstatstg->cbSize.QuadPart = m_buffer->bytes.size();
        }
        // The name is a separate block that the caller frees with CoTaskMemFree. If it is not
        // wanted, or the stream has none, pwcsName stays null from the memset.
        if (!(grfStatFlag & STATFLAG_NONAME) && !m_name.empty()) {
            auto* name = static_cast<LPOLESTR>(CoTaskMemAlloc((m_name.size() + 1) * sizeof(OLECHAR)));
            if (!name)
                return STG_E_INSUFFICIENTMEMORY;
            std::memcpy(name, m_name.c_str(), (m_name.size() + 1) * sizeof(OLECHAR));
            pstatstg->pwcsName = name;
        }
        return S_OK;
    }

    // The clone shares the bytes and starts at the current position; from then on the two
    // positions move independently.
    HRESULT Clone(IStream** ppstm) override
    {
        if (!ppstm)
            return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        ULONGLONG position;
        {
            std::lock_guard lock(m_buffer->mutex);
            position = m_position;
        }
        if (ce::ShouldFailAllocation())
            return E_OUTOFMEMORY;
        auto* clone = new (std::nothrow) MemoryStream(m_buffer, m_name, position);
        if (!clone)
            return E_OUTOFMEMORY;
        *ppstm = clone;
        return S_OK;
    }

private:
    std::atomic<ULONG> m_references { 1 };
    std::shared_ptr<SharedBuffer> m_buffer;
    std::u16string m_name;
    // Guarded by the buffer's lock.
    ULONGLONG m_position { 0 };

    // Extends the bytes to `size` with zeros; the caller holds the lock.
    HRESULT Grow(ULONGLONG size)
    {
        auto& bytes = m_buffer->bytes;
        if (size <= bytes.size())
            return S_OK;
        try {
            // Reserves at least double the old capacity, so many small writes do not each
            // reallocate. From capacity 100, size 101 reserves 200, while size 500 reserves 500.
            if (size > bytes.capacity()) {
                if (ce::ShouldFailAllocation())
                    return STG_E_MEDIUMFULL;
                bytes.reserve(size_t(std::max<ULONGLONG>(size, bytes.capacity() * 2)));
            }
            // The capacity is already sufficient, so this does not reallocate; it zeroes the added
            // bytes.
            bytes.resize(size_t(size));
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }
};

} // namespace

// On success the caller owns the stream's one reference. The buffer is shared, not copied.
HRESULT CreateMemoryStream(std::shared_ptr<SharedBuffer> buffer, const std::u16string& name, IStream** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (ce::ShouldFailAllocation())
        return E_OUTOFMEMORY;
    auto* stream = new (std::nothrow) MemoryStream(std::move(buffer), name, 0);
    if (!stream)
        return E_OUTOFMEMORY;
    *out = stream;
    return S_OK;
}

} // namespace ce::comimpl

CE_BEGIN_DECLS

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL, LPSTREAM* ppstm)
{
    if (!ppstm)
        return E_INVALIDARG;
    *ppstm = nullptr;
    // Memory handles are not supported; a null handle asks for a new, empty stream.
    if (hGlobal)
        return E_INVALIDARG;
    auto buffer = std::make_shared<ce::comimpl::SharedBuffer>();
    return ce::comimpl::CreateMemoryStream(std::move(buffer), std::u16string(), ppstm);
}

// The bytes are copied, so the caller may free or change its own block afterwards.
HRESULT CeCreateStreamOnBytes(const BYTE* data, ULONG size, LPSTREAM* ppstm)
{
    if (!ppstm)
        return E_POINTER;
    *ppstm = nullptr;
    if (!data && size)
        return E_POINTER;
    if (ce::ShouldFailAllocation())
        return E_OUTOFMEMORY;
    auto buffer = std::make_shared<ce::comimpl::SharedBuffer>();
    buffer->bytes.assign(data, data + size);
    return ce::comimpl::CreateMemoryStream(std::move(buffer), std::u16string(), ppstm);
}

// Uses just IStream calls, so the stream need not be one of ours. It returns the content from the
// start whatever the current position, then restores that position. The caller frees the block
// with CoTaskMemFree.
HRESULT CeGetStreamBytes(LPSTREAM pstm, BYTE** ppData, ULONG* pSize)
{
    if (!ppData || !pSize)
        return E_POINTER;
    *ppData = nullptr;
    *pSize = 0;
    if (!pstm)
        return E_POINTER;
    LARGE_INTEGER zero {};
    ULARGE_INTEGER position {};
    if (HRESULT hr = pstm->Seek(zero, STREAM_SEEK_CUR, &position); FAILED(hr))
        return hr;
    ULARGE_INTEGER end {};
    if (HRESULT hr = pstm->Seek(zero, STREAM_SEEK_END, &end); FAILED(hr))
        return hr;
    HRESULT hr = S_OK;
    // Must come before the size is narrowed for the allocation and for Read.
    if (end.QuadPart > ce::comimpl::kMaxStreamSize) {
        hr = E_OUTOFMEMORY;
    } else {
        auto* data = static_cast<BYTE*>(CoTaskMemAlloc(SIZE_T(end.QuadPart)));
        if (!data) {
            hr = E_OUTOFMEMORY;
        } else {
            hr = pstm->Seek(zero, STREAM_SEEK_SET, nullptr);
            ULONG read = 0;
            if (SUCCEEDED(hr))
                hr = pstm->Read(data, ULONG(end.QuadPart), &read);
            // The block goes to the caller only on success and is freed here otherwise. The
            // reported size is what Read delivered, which may be less than `end` if the stream
            // shrank in between.
            if (SUCCEEDED(hr)) {
                *ppData = data;
                *pSize = read;
            } else {
                CoTaskMemFree(data);
            }
        }
    }
    LARGE_INTEGER back;
    back.QuadPart = LONGLONG(position.QuadPart);
    // Reached after success and failure alike. Its own result is ignored, so the caller learns how
    // the reading went.
    pstm->Seek(back, STREAM_SEEK_SET, nullptr);
    return FAILED(hr) ? hr : S_OK;
}

CE_END_DECLS
