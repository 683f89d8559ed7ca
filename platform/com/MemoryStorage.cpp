// An in-memory storage of named streams, and its bytes form:
//
//     "CESTG" 01 00 00                      8 bytes of signature
//     class id                              16 bytes (fields little-endian)
//     state bits, element count             4 bytes each
//     per element: name length (chars, 2 bytes), name (UTF-16LE),
//                  data length (4 bytes), data
//
// All integers are little-endian; anything that does not fit this exactly is
// refused as a damaged storage.
#include "com/Com.h"
#include "com/ComUtil.h"
#include "com/MemoryStream.h"
#include "kernel/Kernel.h"

#include <atomic>
#include <cstring>
#include <map>
#include <new>

using namespace ce::comimpl;

namespace {

// Answers QueryInterface only on our own storages, so the bytes calls can
// tell them from others.
const GUID kMemoryStorageIid = { 0x5F0C2E71, 0x93A4, 0x4C1B, { 0x8E, 0x27, 0x61, 0x0D, 0x3B, 0x9A, 0x44, 0xC5 } };

// Load compares these eight bytes as a whole, so changing one of them makes every earlier saved
// form answer STG_E_INVALIDHEADER.
const BYTE kSignature[8] = { 'C', 'E', 'S', 'T', 'G', 1, 0, 0 };
constexpr size_t kMaxNameChars = 31;

// CreateStream, RenameElement and Load all pass names through here before they reach the map, so
// stored names hold 1 to 31 characters. The limit counts UTF-16 units, so a surrogate pair uses
// two of them.
bool ValidName(std::u16string_view name)
{
    if (name.empty() || name.size() > kMaxNameChars)
        return false;
    for (char16_t c : name) {
        if (c < 0x20 || c == u'/' || c == u'\\' || c == u':' || c == u'!')
            return false;
    }
    return true;
}

// Holds elements in a map keyed by the Fold result of their names. Streams handed out share an
// element's buffer, not the storage itself, so they go on working after the storage is released.
// Where both locks are needed, the storage's lock is taken first and the buffer's second; a stream
// takes just the buffer's, so the two orders cannot cross.
class MemoryStorage final : public IStorage {
public:
    // The map key is the folded name; `name` keeps the spelling the caller gave, which is what
    // Save writes and Stat of a stream reports.
    struct Element {
        std::u16string name;
        std::shared_ptr<SharedBuffer> buffer;
    };

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // The private id returns the same IStorage pointer as the public ones. CeGetStorageBytes
        // relies on that when it casts the result down to MemoryStorage.
        if (riid == IID_IUnknown || riid == IID_IStorage || riid == kMemoryStorageIid) {
            *ppv = static_cast<IStorage*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override
    {
        // The new count is kept in a local because m_references is gone once the object deletes
        // itself.
        ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD, DWORD, IStream** ppstm) override
    {
        if (!ppstm)
            return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        if (!pwcsName)
            return STG_E_INVALIDPOINTER;
        std::u16string name(pwcsName);
        if (!ValidName(name))
            return STG_E_INVALIDNAME;
        // Declared outside the locked block so that the stream is made after the storage's lock is
        // released.
        std::shared_ptr<SharedBuffer> buffer;
        {
            std::lock_guard lock(m_mutex);
            auto key = Fold(name);
            auto it = m_elements.find(key);
            if (it != m_elements.end() && !(grfMode & STGM_CREATE))
                return STG_E_FILEALREADYEXISTS;
            if (ce::ShouldFailAllocation())
                return STG_E_INSUFFICIENTMEMORY;
            // With STGM_CREATE an existing element gets a fresh buffer instead of being truncated.
            // Streams still open on the old element keep their old bytes, and what they write no
            // longer reaches this storage.
            buffer = std::make_shared<SharedBuffer>();
            m_elements[key] = Element { name, buffer };
        }
        return CreateMemoryStream(std::move(buffer), name, ppstm);
    }

    HRESULT OpenStream(const OLECHAR* pwcsName, void*, DWORD, DWORD, IStream** ppstm) override
    {
        if (!ppstm)
            return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        if (!pwcsName)
            return STG_E_INVALIDPOINTER;
        std::shared_ptr<SharedBuffer> buffer;
        std::u16string name;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_elements.find(Fold(pwcsName));
            if (it == m_elements.end())
                return STG_E_FILENOTFOUND;
            // Each open shares the element's buffer but gets a stream with its own position,
            // starting at 0. Two opens of one element therefore see each other's writes.
            buffer = it->second.buffer;
            name = it->second.name;
        }
        return CreateMemoryStream(std::move(buffer), name, ppstm);
    }

    HRESULT CreateStorage(const OLECHAR*, DWORD, DWORD, DWORD, IStorage** ppstg) override
    {
        if (ppstg)
            *ppstg = nullptr;
        return E_NOTIMPL;
    }
    HRESULT OpenStorage(const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage** ppstg) override
    {
        if (ppstg)
            *ppstg = nullptr;
        return E_NOTIMPL;
    }

    // Works in two phases: it copies names and bytes under the locks, then writes to the
    // destination without them. CreateStream on the destination locks its own mutex, which is not
    // recursive, so copying a storage onto itself would otherwise hang. Elements of the
    // destination with other names stay, and a failure midway leaves the ones already written.
    HRESULT CopyTo(DWORD, const IID*, SNB, IStorage* pstgDest) override
    {
        if (!pstgDest)
            return STG_E_INVALIDPOINTER;
        std::vector<std::pair<std::u16string, std::vector<BYTE>>> copies;
        {
            std::lock_guard lock(m_mutex);
            for (auto& [key, element] : m_elements) {
                std::lock_guard bufferLock(element.buffer->mutex);
                copies.emplace_back(element.name, element.buffer->bytes);
            }
        }
        for (auto& [name, bytes] : copies) {
            IStream* stream = nullptr;
            HRESULT hr = pstgDest->CreateStream(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                                0, 0, &stream);
            if (FAILED(hr))
                return hr;
            hr = stream->Write(bytes.data(), ULONG(bytes.size()), nullptr);
            // Released before the result is checked, so a failed Write does not leak the stream.
            stream->Release();
            if (FAILED(hr))
                return hr;
        }
        return pstgDest->SetClass(m_clsid);
    }

    HRESULT MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override { return E_NOTIMPL; }
    // Changes take effect at once, so there is nothing pending to commit.
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** ppenum) override
    {
        if (ppenum)
            *ppenum = nullptr;
        return E_NOTIMPL;
    }

    HRESULT DestroyElement(const OLECHAR* pwcsName) override
    {
        if (!pwcsName)
            return STG_E_INVALIDPOINTER;
        std::lock_guard lock(m_mutex);
        // erase returns the number of elements removed, 0 or 1. Streams still open on the element
        // keep its buffer alive through their shared pointer.
        return m_elements.erase(Fold(pwcsName)) ? S_OK : STG_E_FILENOTFOUND;
    }

    HRESULT RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) override
    {
        if (!pwcsOldName || !pwcsNewName)
            return STG_E_INVALIDPOINTER;
        std::u16string newName(pwcsNewName);
        if (!ValidName(newName))
            return STG_E_INVALIDNAME;
        std::lock_guard lock(m_mutex);
        auto it = m_elements.find(Fold(pwcsOldName));
        if (it == m_elements.end())
            return STG_E_FILENOTFOUND;
        auto newKey = Fold(newName);
        // An equal key means the element is being renamed to another spelling of its own name,
        // which must not count as a clash with itself.
        if (newKey != it->first && m_elements.count(newKey))
            return STG_E_FILEALREADYEXISTS;
        // The element is moved out first because erase destroys the map node. Its buffer stays the
        // same, so open streams remain connected, though they keep reporting the name they were
        // opened with.
        Element element = std::move(it->second);
        m_elements.erase(it);
        element.name = newName;
        m_elements[newKey] = std::move(element);
        return S_OK;
    }

    HRESULT SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*, const FILETIME*) override
    {
        return S_OK;
    }

    HRESULT SetClass(REFCLSID clsid) override
    {
        std::lock_guard lock(m_mutex);
        m_clsid = clsid;
        return S_OK;
    }

    HRESULT SetStateBits(DWORD grfStateBits, DWORD grfMask) override
    {
        std::lock_guard lock(m_mutex);
        // Bits outside the mask keep their value. With state 1100, new bits 0011 and mask 0110
        // (binary), 1000 is kept and 0010 is taken, giving 1010.
        m_stateBits = (m_stateBits & ~grfMask) | (grfStateBits & grfMask);
        return S_OK;
    }

    HRESULT Stat(STATSTG* pstatstg, DWORD) override
    {
        if (!pstatstg)
            return STG_E_INVALIDPOINTER;
        // Clearing everything leaves pwcsName null whatever the flag asks for, so the caller has
        // no name to free.
        std::memset(pstatstg, 0, sizeof *pstatstg);
        std::lock_guard lock(m_mutex);
        pstatstg->type = STGTY_STORAGE;
        pstatstg->grfMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
        pstatstg->clsid = m_clsid;
        pstatstg->grfStateBits = m_stateBits;
        return S_OK;
    }

    // Elements are written in key order, so the order in which they were created does not affect
    // the bytes. The storage's lock is held to the end, but each buffer is locked just for its own
    // turn, so a stream written to meanwhile may be saved before or after that write.
    std::vector<BYTE> Save()
    {
        std::vector<BYTE> out(kSignature, kSignature + sizeof kSignature);
        auto put32 = [&](uint32_t v) {
            // Lowest byte first, whatever the host's byte order: 0x00000102 becomes 02 01 00 00.
            for (int i = 0; i < 4; ++i)
                out.push_back(BYTE(v >> (8 * i)));
        };
        auto put16 = [&](uint16_t v) {
            out.push_back(BYTE(v));
            out.push_back(BYTE(v >> 8));
        };
        std::lock_guard lock(m_mutex);
        put32(m_clsid.Data1);
        put16(m_clsid.Data2);
        put16(m_clsid.Data3);
        out.insert(out.end(), m_clsid.Data4, m_clsid.Data4 + 8);
        put32(m_stateBits);
        put32(uint32_t(m_elements.size()));
        for (auto& [key, element] : m_elements) {
            // The cast cannot cut the length, since ValidName limits names to 31 characters.
            put16(uint16_t(element.name.size()));
            for (char16_t c : element.name)
                put16(c);
            std::lock_guard bufferLock(element.buffer->mutex);
            put32(uint32_t(element.buffer->bytes.size()));
            out.insert(out.end(), element.buffer->bytes.begin(), element.buffer->bytes.end());
        }
        return out;
    }

    // Parses into locals and replaces the members at the very end, so damaged bytes leave the
    // storage as it was. Allocation failures come out as std::bad_alloc, which the caller has to
    // catch.
    HRESULT Load(const BYTE* data, size_t size)
    {
        size_t pos = 0;
        // pos stays at or below size, so the subtraction cannot wrap, while pos + n could. get16
        // and get32 do no checking of their own; each read must be covered by an earlier need.
        auto need = [&](size_t n) { return size - pos >= n; };
        auto get32 = [&]() {
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
                v |= uint32_t(data[pos + i]) << (8 * i);
            pos += 4;
            return v;
        };
        auto get16 = [&]() {
            uint16_t v = uint16_t(data[pos] | (data[pos + 1] << 8));
            pos += 2;
            return v;
        };
        if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0)
            return STG_E_INVALIDHEADER;
        pos = sizeof kSignature;
        // Covers the 16 bytes of class id plus state bits and element count, that is, every read
        // up to the loop.
        if (!need(16 + 8))
            return STG_E_DOCFILECORRUPT;
        GUID clsid;
        clsid.Data1 = get32();
        clsid.Data2 = get16();
        clsid.Data3 = get16();
        std::memcpy(clsid.Data4, data + pos, 8);
        pos += 8;
        DWORD stateBits = get32();
        uint32_t count = get32();
        std::map<std::u16string, Element> elements;
        // The count is not used to reserve memory. One larger than the data can hold simply fails
        // at a need check when the bytes run out.
        for (uint32_t i = 0; i < count; ++i) {
            if (!need(2))
                return STG_E_DOCFILECORRUPT;
            uint16_t chars = get16();
            // The extra 4 bytes are the data length that follows the name. A name of 3 characters
            // needs 3 * 2 + 4 = 10 bytes here.
            if (!need(size_t(chars) * 2 + 4))
                return STG_E_DOCFILECORRUPT;
            std::u16string name;
            for (uint16_t k = 0; k < chars; ++k)
                name += char16_t(get16());
            uint32_t length = get32();
            if (!ValidName(name) || !need(length))
                return STG_E_DOCFILECORRUPT;
            auto key = Fold(name);
            // Two names with the same key could not both live in the map, so the second is refused
            // instead of being dropped silently.
            if (elements.count(key))
                return STG_E_DOCFILECORRUPT;
            auto buffer = std::make_shared<SharedBuffer>();
            buffer->bytes.assign(data + pos, data + pos + length);
            pos += length;
            elements.emplace(key, Element { name, std::move(buffer) });
        }
        // Bytes left over after the last element count as damage too.
        if (pos != size)
            return STG_E_DOCFILECORRUPT;
        std::lock_guard lock(m_mutex);
        m_clsid = clsid;
        m_stateBits = stateBits;
        m_elements = std::move(elements);
        return S_OK;
    }

private:
    std::atomic<ULONG> m_references { 1 };
    std::mutex m_mutex;
    std::map<std::u16string, Element> m_elements;
    CLSID m_clsid { GUID_NULL };
    DWORD m_stateBits { 0 };
};

// The new storage starts with one reference, which belongs to the caller. A true answer from
// ShouldFailAllocation is handled just like a failed new.
MemoryStorage* NewStorage()
{
    if (ce::ShouldFailAllocation())
        return nullptr;
    return new (std::nothrow) MemoryStorage();
}

} // namespace

CE_BEGIN_DECLS

HRESULT CeCreateMemoryStorage(LPSTORAGE* ppstg)
{
    if (!ppstg)
        return E_POINTER;
    *ppstg = NewStorage();
    return *ppstg ? S_OK : E_OUTOFMEMORY;
}

HRESULT CeCreateStorageOnBytes(const BYTE* data, ULONG size, LPSTORAGE* ppstg)
{
    if (!ppstg)
        return E_POINTER;
    *ppstg = nullptr;
    // Null with size 0 passes this check and is then refused by Load, whose size test comes before
    // it touches the data.
    if (!data && size)
        return E_POINTER;
    MemoryStorage* storage = NewStorage();
    if (!storage)
        return E_OUTOFMEMORY;
    HRESULT hr;
    try {
        hr = storage->Load(data, size);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        // Drops the single reference, which deletes the half-made storage.
        storage->Release();
        return hr;
    }
    *ppstg = storage;
    return S_OK;
}

// On success the caller owns the block and frees it with CoTaskMemFree; on failure the outputs, if
// given, are null and 0.
HRESULT CeGetStorageBytes(LPSTORAGE pstg, BYTE** ppData, ULONG* pSize)
{
    if (!ppData || !pSize)
        return E_POINTER;
    *ppData = nullptr;
    *pSize = 0;
    if (!pstg)
        return E_POINTER;
    // A storage of another kind is expected not to know the private id, so a successful query is
    // what permits the cast to MemoryStorage below.
    IStorage* own = nullptr;
    if (FAILED(pstg->QueryInterface(kMemoryStorageIid, reinterpret_cast<void**>(&own))) || !own)
        return E_INVALIDARG;
    std::vector<BYTE> bytes;
    HRESULT hr = S_OK;
    try {
        bytes = static_cast<MemoryStorage*>(own)->Save();
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    // Gives back the reference from QueryInterface before the result is looked at, so that both
    // outcomes release it.
    own->Release();
    if (FAILED(hr))
        return hr;
    // Checked before the size is narrowed to ULONG.
    if (bytes.size() > 0x7FFFFFFF)
        return E_OUTOFMEMORY;
    auto* data = static_cast<BYTE*>(CoTaskMemAlloc(bytes.size()));
    if (!data)
        return E_OUTOFMEMORY;
    std::memcpy(data, bytes.data(), bytes.size());
    *ppData = data;
    *pSize = ULONG(bytes.size());
    return S_OK;
}

CE_END_DECLS
