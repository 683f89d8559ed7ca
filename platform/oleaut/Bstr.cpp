// BSTR allocation. A BSTR points at UTF-16 text that is preceded by its
// length in bytes (4 bytes) and followed by a NUL character. The block starts
// 8 bytes before the text so that the text itself is 8-byte aligned.
#include "oleaut/OleAuto.h"

#include "kernel/Kernel.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHeaderBytes = 8;
// Texts are limited to what the 32-bit length prefix can describe, less room
// for the header and terminator.
constexpr UINT kMaxBytes = 0x7FFFFFF0u;

char* blockOf(BSTR bstr)
{
    return reinterpret_cast<char*>(bstr) - kHeaderBytes;
}

UINT storedByteLength(BSTR bstr)
{
    UINT bytes;
    std::memcpy(&bytes, reinterpret_cast<char*>(bstr) - sizeof(UINT), sizeof(UINT));
    return bytes;
}

// Allocates a BSTR with room for `bytes` bytes of text, zero-filled, with the
// terminating NUL character in place.
BSTR allocateBytes(UINT bytes)
{
    if (bytes > kMaxBytes)
        return nullptr;
    if (ce::ShouldFailAllocation())
        return nullptr;
    // Two zero bytes terminate the text; an odd length gets one more so that a
    // whole zero WCHAR follows the data.
    size_t total = kHeaderBytes + size_t(bytes) + 2 + (bytes & 1u);
    auto* block = static_cast<char*>(std::calloc(1, total));
    if (!block)
        return nullptr;
    std::memcpy(block + kHeaderBytes - sizeof(UINT), &bytes, sizeof(UINT));
    return reinterpret_cast<BSTR>(block + kHeaderBytes);
}

UINT textLength(const OLECHAR* psz)
{
    size_t n = 0;
    while (psz[n] != 0)
        ++n;
    return n > kMaxBytes / 2 ? UINT(kMaxBytes / 2 + 1) : UINT(n);
}

} // namespace

CE_BEGIN_DECLS

BSTR SysAllocString(const OLECHAR* psz)
{
    if (!psz)
        return nullptr;
    return SysAllocStringLen(psz, textLength(psz));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    if (ui > kMaxBytes / 2)
        return nullptr;
    BSTR result = allocateBytes(ui * 2);
    if (result && strIn)
        std::memcpy(result, strIn, size_t(ui) * 2);
    return result;
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len)
{
    BSTR result = allocateBytes(len);
    if (result && psz)
        std::memcpy(result, psz, len);
    return result;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz)
{
    if (!pbstr)
        return FALSE;
    if (!psz) {
        SysFreeString(*pbstr);
        *pbstr = nullptr;
        return TRUE;
    }
    return SysReAllocStringLen(pbstr, psz, textLength(psz));
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len)
{
    if (!pbstr)
        return FALSE;
    // The new text may come from the old string, so copy before freeing.
    BSTR fresh = SysAllocStringLen(psz, len);
    if (!fresh)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

void SysFreeString(BSTR bstrString)
{
    if (bstrString)
        std::free(blockOf(bstrString));
}

UINT SysStringLen(BSTR pbstr)
{
    return pbstr ? storedByteLength(pbstr) / 2 : 0;
}

UINT SysStringByteLen(BSTR bstr)
{
    return bstr ? storedByteLength(bstr) : 0;
}

CE_END_DECLS
