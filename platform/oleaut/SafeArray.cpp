// SAFEARRAY: a descriptor (dimensions, element size, lock count, data
// pointer) and one block of elements. Descriptors made here are preceded by
// 16 bytes that hold the interface identifier (FADF_HAVEIID) or, in their last
// four bytes, the element type (FADF_HAVEVARTYPE).
//
// Bounds are given to SafeArrayCreate and indices to the element functions
// with the first dimension first; the descriptor keeps its bounds in reverse
// order, and the first dimension varies fastest in memory.
#include "oleaut/OleAuto.h"

#include "kernel/Kernel.h"

#include <cstdlib>
#include <cstring>

namespace {

// The prefix is as large as one 16-byte interface identifier. It sits before the descriptor's
// address, so the pointer that calloc returned, and that free needs, is psa minus this amount.
constexpr size_t kPrefixBytes = 16;
// Measured up to the bounds rather than as sizeof(SAFEARRAY), so that adding cDims bounds gives
// the descriptor's size without counting a bound that the struct already declares.
constexpr size_t kHeaderBytes = offsetof(SAFEARRAY, rgsabound);
// A device has far less memory than this; larger requests fail as out of
// memory rather than exhausting the host.
constexpr ULONGLONG kMaxDataBytes = ULONGLONG(1) << 28;
// Flags of an array whose memory belongs to someone else, such as a local variable or a containing
// structure. Destroying such an array releases what its elements own but does not free the data
// block or the descriptor.
constexpr USHORT kForeignStorage = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;
constexpr ULONG kMaxLocks = 0xFFFF;

// Returns the bytes one element occupies, or 0 for a type an array cannot be made of here.
// SafeArrayAllocDescriptorEx turns that 0 into E_INVALIDARG, so adding a type here makes it
// creatable; a type that owns something also needs a feature flag and handling in ownedKind,
// releaseElement and copyElement.
ULONG elementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: case VT_UI1:
        return 1;
    case VT_I2: case VT_UI2: case VT_BOOL:
        return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
        return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE:
        return 8;
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH:
        return sizeof(void*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    case VT_DECIMAL:
        return sizeof(DECIMAL);
    default:
        return 0;
    }
}

// Meaningful for descriptors that really have the prefix, so callers check a feature flag first:
// FADF_HAVEIID or FADF_HAVEVARTYPE before reading, no foreign-storage flag before freeing.
char* prefixOf(SAFEARRAY* psa)
{
    return reinterpret_cast<char*>(psa) - kPrefixBytes;
}

// Number of elements, or false when the product does not fit the limit.
bool elementCount(const SAFEARRAY* psa, ULONGLONG& count)
{
    count = 1;
    for (USHORT i = 0; i < psa->cDims; ++i) {
        count *= psa->rgsabound[i].cElements;
        // Checking after each factor keeps the arithmetic from wrapping: the running count is at
        // most 2^28 before a multiplication by a 32-bit bound, so the product stays below 2^60.
        if (count > kMaxDataBytes)
            return false;
    }
    return true;
}

// Computes the size of the data block; false means that it exceeds the limit or that no element
// size has been set. For example, 3 by 4 elements of 8 bytes give 96. The product cannot wrap,
// because the count is already at most 2^28.
bool dataBytes(const SAFEARRAY* psa, ULONGLONG& bytes)
{
    ULONGLONG count = 0;
    if (!elementCount(psa, count) || psa->cbElements == 0)
        return false;
    bytes = count * psa->cbElements;
    return bytes <= kMaxDataBytes;
}

// Which kind of owned element the array holds, judged by its flags and
// checked against its element size so that a mislabelled descriptor is
// treated as plain bytes rather than followed.
enum class Owned { None, Text, Object, Variant };

Owned ownedKind(const SAFEARRAY* psa)
{
    if ((psa->fFeatures & FADF_BSTR) && psa->cbElements == sizeof(BSTR))
        return Owned::Text;
    if ((psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) && psa->cbElements == sizeof(IUnknown*))
        return Owned::Object;
    if ((psa->fFeatures & FADF_VARIANT) && psa->cbElements == sizeof(VARIANT))
        return Owned::Variant;
    return Owned::None;
}

// Gives up what one element owns and leaves it empty, so a second pass over the same storage finds
// nothing to release. This matters for foreign storage, which outlives SafeArrayDestroyData.
void releaseElement(Owned kind, void* element)
{
    switch (kind) {
    case Owned::Text:
        SysFreeString(*static_cast<BSTR*>(element));
        *static_cast<BSTR*>(element) = nullptr;
        break;
    case Owned::Object: {
        IUnknown*& object = *static_cast<IUnknown**>(element);
        if (object)
            object->Release();
        object = nullptr;
        break;
    }
    case Owned::Variant:
        VariantClear(static_cast<VARIANT*>(element));
        break;
    case Owned::None:
        break;
    }
}

// Copies one element into dest, which holds nothing that needs freeing.
HRESULT copyElement(Owned kind, void* dest, const void* src, ULONG size)
{
    switch (kind) {
    case Owned::Text: {
        BSTR text = *static_cast<const BSTR*>(src);
        BSTR copy = nullptr;
        if (text) {
            // Copying by byte length keeps embedded NULs and odd byte counts, which a copy up to
            // the first NUL would lose. A null text stays null, so a null copy of a non-null text
            // can mean just one thing, a failed allocation.
            copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text));
            if (!copy)
                return E_OUTOFMEMORY;
        }
        *static_cast<BSTR*>(dest) = copy;
        return S_OK;
    }
    case Owned::Object: {
        IUnknown* object = *static_cast<IUnknown* const*>(src);
        if (object)
            object->AddRef();
        *static_cast<IUnknown**>(dest) = object;
        return S_OK;
    }
    case Owned::Variant: {
        // The copy is built in an initialised local because dest may be raw memory, and
        // VariantCopy would try to clear whatever it found there. The memcpy then moves ownership
        // to dest, so the local must not be cleared.
        VARIANT copy;
        VariantInit(&copy);
        HRESULT hr = VariantCopy(&copy, static_cast<const VARIANT*>(src));
        if (FAILED(hr))
            return hr;
        std::memcpy(dest, &copy, sizeof(VARIANT));
        return S_OK;
    }
    case Owned::None:
        std::memcpy(dest, src, size);
        return S_OK;
    }
    return E_UNEXPECTED;
}

// Turns one index per dimension into an address, refusing an index outside its bounds with
// DISP_E_BADINDEX. Take a first dimension of 3 elements from 0 and a second of 4 from 1: indices
// {2, 3} give positions 2 and 2, so the offset is 2 * 1 + 2 * 3 = 8 elements.
HRESULT elementAddress(SAFEARRAY* psa, const LONG* indices, void** address)
{
    if (psa->cDims == 0 || !psa->pvData)
        return E_INVALIDARG;
    ULONGLONG offset = 0;
    ULONGLONG stride = 1;
    for (USHORT k = 0; k < psa->cDims; ++k) {
        // Indices come first dimension first while the stored bounds are reversed, so index k
        // pairs with the bound counted from the end.
        const SAFEARRAYBOUND& bound = psa->rgsabound[psa->cDims - 1 - k];
        // Widened to 64 bits before subtracting, since an index far from a negative lower bound
        // would overflow a LONG.
        LONGLONG position = LONGLONG(indices[k]) - bound.lLbound;
        if (position < 0 || position >= LONGLONG(bound.cElements))
            return DISP_E_BADINDEX;
        offset += ULONGLONG(position) * stride;
        stride *= bound.cElements;
    }
    *address = static_cast<char*>(psa->pvData) + offset * psa->cbElements;
    return S_OK;
}

} // namespace

CE_BEGIN_DECLS

HRESULT SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY** ppsaOut)
{
    if (!ppsaOut)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    // The descriptor keeps its dimension count in a USHORT, so a larger value would be cut short
    // by the cast below.
    if (cDims == 0 || cDims > 0xFFFF)
        return E_INVALIDARG;
    if (ce::ShouldFailAllocation())
        return E_OUTOFMEMORY;
    size_t bytes = kPrefixBytes + kHeaderBytes + size_t(cDims) * sizeof(SAFEARRAYBOUND);
    // Zeroed memory gives a descriptor with no flags, no locks, no data and an element size of 0.
    // A caller that uses this function directly must set cbElements and the bounds before
    // SafeArrayAllocData, which fails while the size is 0.
    auto* block = static_cast<char*>(std::calloc(1, bytes));
    if (!block)
        return E_OUTOFMEMORY;
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kPrefixBytes);
    psa->cDims = USHORT(cDims);
    *ppsaOut = psa;
    return S_OK;
}

// Adds to the bare descriptor the element size, the ownership flags that ownedKind reads, and the
// type record that SafeArrayGetVartype reads back. The bounds remain zero and no data is
// allocated.
HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT cDims, SAFEARRAY** ppsaOut)
{
    if (!ppsaOut)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    ULONG size = elementSize(vt);
    if (size == 0)
        return E_INVALIDARG;
    SAFEARRAY* psa = nullptr;
    HRESULT hr = SafeArrayAllocDescriptor(cDims, &psa);
    if (FAILED(hr))
        return hr;
    psa->cbElements = size;
    char* prefix = prefixOf(psa);
    switch (vt) {
    case VT_UNKNOWN:
        psa->fFeatures = FADF_HAVEIID | FADF_UNKNOWN;
        std::memcpy(prefix, &IID_IUnknown, sizeof(IID));
        break;
    case VT_DISPATCH:
        psa->fFeatures = FADF_HAVEIID | FADF_DISPATCH;
        std::memcpy(prefix, &IID_IDispatch, sizeof(IID));
        break;
    default: {
        psa->fFeatures = FADF_HAVEVARTYPE;
        if (vt == VT_BSTR)
            psa->fFeatures |= FADF_BSTR;
        else if (vt == VT_VARIANT)
            psa->fFeatures |= FADF_VARIANT;
        // The type is stored as a DWORD in prefix bytes 12 to 15, directly before the descriptor.
        // An interface identifier would fill the same 16 bytes, so an array carries one record or
        // the other.
        DWORD stored = vt;
        std::memcpy(prefix + kPrefixBytes - sizeof(DWORD), &stored, sizeof(DWORD));
        break;
    }
    }
    *ppsaOut = psa;
    return S_OK;
}

// Sizes the block from the bounds and cbElements, which must be set beforehand. An array without
// elements still gets one byte, so pvData is non-null and a later index fails as DISP_E_BADINDEX
// rather than as missing data.
HRESULT SafeArrayAllocData(SAFEARRAY* psa)
{
    if (!psa || psa->cDims == 0)
        return E_INVALIDARG;
    ULONGLONG bytes = 0;
    if (!dataBytes(psa, bytes))
        return E_OUTOFMEMORY;
    if (ce::ShouldFailAllocation())
        return E_OUTOFMEMORY;
    // Zeroed storage is a valid empty element of every type.
    void* data = std::calloc(1, bytes == 0 ? 1 : size_t(bytes));
    if (!data)
        return E_OUTOFMEMORY;
    psa->pvData = data;
    return S_OK;
}

// Allocates descriptor and data together; any failure, including an unsupported type, comes back
// as null. The caller owns the result and gives it up with SafeArrayDestroy.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound)
{
    if (!rgsabound || cDims == 0)
        return nullptr;
    SAFEARRAY* psa = nullptr;
    if (FAILED(SafeArrayAllocDescriptorEx(vt, cDims, &psa)))
        return nullptr;
    // Stores the bounds in reverse: with three dimensions, rgsabound[0] goes to slot 2 and
    // rgsabound[2] to slot 0.
    for (UINT i = 0; i < cDims; ++i)
        psa->rgsabound[cDims - 1 - i] = rgsabound[i];
    if (FAILED(SafeArrayAllocData(psa))) {
        SafeArrayDestroyDescriptor(psa);
        return nullptr;
    }
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    SAFEARRAYBOUND bound = { cElements, lLbound };
    return SafeArrayCreate(vt, 1, &bound);
}

// Releases owned elements first, while the block is still there, then frees the block unless it is
// foreign. Clearing pvData makes a repeated call succeed without doing anything.
HRESULT SafeArrayDestroyData(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    if (!psa->pvData)
        return S_OK;
    Owned kind = ownedKind(psa);
    ULONGLONG count = 0;
    if (kind != Owned::None && elementCount(psa, count)) {
        auto* element = static_cast<char*>(psa->pvData);
        for (ULONGLONG i = 0; i < count; ++i, element += psa->cbElements)
            releaseElement(kind, element);
    }
    if (!(psa->fFeatures & kForeignStorage)) {
        std::free(psa->pvData);
        psa->pvData = nullptr;
    }
    return S_OK;
}

// Frees the descriptor alone. Data still attached to it would become unreachable, so
// SafeArrayDestroyData has to come first.
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    // The allocation began at the prefix, so that address, not psa, is what must be freed.
    if (!(psa->fFeatures & kForeignStorage))
        std::free(prefixOf(psa));
    return S_OK;
}

// Accepts null as nothing to destroy, unlike the two functions it calls. The data goes first
// because its address, bounds and flags are read from the descriptor.
HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (!psa)
        return S_OK;
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    HRESULT hr = SafeArrayDestroyData(psa);
    if (FAILED(hr))
        return hr;
    return SafeArrayDestroyDescriptor(psa);
}

// A lock is a count, not mutual exclusion between threads: while it is above zero the destroy
// functions answer DISP_E_ARRAYISLOCKED. Each successful call needs one SafeArrayUnlock.
HRESULT SafeArrayLock(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks >= kMaxLocks)
        return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks == 0)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

// On success the array stays locked until SafeArrayUnaccessData, which keeps the returned pointer
// valid. On failure no lock is held and *ppvData is untouched.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (!psa || !ppvData)
        return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr))
        return hr;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa)
{
    return SafeArrayUnlock(psa);
}

UINT SafeArrayGetDim(SAFEARRAY* psa)
{
    return psa ? psa->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa)
{
    return psa ? psa->cbElements : 0;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    if (!psa || !plLbound)
        return E_INVALIDARG;
    // Dimensions are numbered from 1 here. With the reversed storage, dimension 1 of 3 is slot 2
    // and dimension 3 is slot 0.
    if (nDim == 0 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    if (!psa || !plUbound)
        return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& bound = psa->rgsabound[psa->cDims - nDim];
    // The upper bound is inclusive: lower bound 5 with 3 elements gives 7, and an empty dimension
    // from 0 gives -1. The 64-bit sum lets a result outside the LONG range be reported as
    // DISP_E_OVERFLOW.
    LONGLONG upper = LONGLONG(bound.lLbound) + LONGLONG(bound.cElements) - 1;
    if (upper > INT32_MAX || upper < INT32_MIN)
        return DISP_E_OVERFLOW;
    *plUbound = LONG(upper);
    return S_OK;
}

// Hands out a pointer into the array itself, not a copy, and takes no lock. The caller should hold
// one for as long as the pointer is used.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData)
{
    if (!psa || !rgIndices || !ppvData)
        return E_INVALIDARG;
    return elementAddress(psa, rgIndices, ppvData);
}

// Gives the caller its own copy: a text to free, an interface reference to release or a VARIANT to
// clear.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    if (!psa || !rgIndices || !pv)
        return E_INVALIDARG;
    void* element = nullptr;
    HRESULT hr = elementAddress(psa, rgIndices, &element);
    if (FAILED(hr))
        return hr;
    // Copying an element can call into an object's AddRef. The lock makes an attempt to destroy
    // the array from there fail instead of freeing the element being read.
    hr = SafeArrayLock(psa);
    if (FAILED(hr))
        return hr;
    // The receiving variable is overwritten, never cleared: callers commonly
    // pass uninitialised storage.
    hr = copyElement(ownedKind(psa), pv, element, psa->cbElements);
    SafeArrayUnlock(psa);
    return hr;
}

// Stores a copy or a new reference, so the caller keeps ownership of what it passed, and releases
// the element's previous content.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    if (!psa || !rgIndices)
        return E_INVALIDARG;
    Owned kind = ownedKind(psa);
    // Texts and interfaces are passed as the value itself, which may be null;
    // everything else is passed by address.
    if (!pv && kind != Owned::Text && kind != Owned::Object)
        return E_INVALIDARG;
    void* element = nullptr;
    HRESULT hr = elementAddress(psa, rgIndices, &element);
    if (FAILED(hr))
        return hr;
    hr = SafeArrayLock(psa);
    if (FAILED(hr))
        return hr;
    switch (kind) {
    case Owned::Text: {
        BSTR source = static_cast<BSTR>(pv);
        BSTR copy = nullptr;
        // The new text is made before the old one is freed. A failed allocation thus leaves the
        // element unchanged, and passing the element's own text works.
        hr = copyElement(kind, &copy, &source, sizeof(BSTR));
        if (SUCCEEDED(hr)) {
            SysFreeString(*static_cast<BSTR*>(element));
            *static_cast<BSTR*>(element) = copy;
        }
        break;
    }
    case Owned::Object: {
        auto* object = static_cast<IUnknown*>(pv);
        // Taking the new reference before dropping the old one keeps an object alive when it is
        // stored over itself. The slot is updated before Release because that call may run code
        // that looks at this element.
        if (object)
            object->AddRef();
        IUnknown*& slot = *static_cast<IUnknown**>(element);
        IUnknown* old = slot;
        slot = object;
        if (old)
            old->Release();
        break;
    }
    case Owned::Variant:
        // An element is a valid VARIANT from its zeroed start, so VariantCopy can clear the old
        // value here, which copyElement avoids for raw memory.
        hr = VariantCopy(static_cast<VARIANT*>(element), static_cast<const VARIANT*>(pv));
        break;
    case Owned::None:
        // memmove, because pv may point into this same array.
        std::memmove(element, pv, psa->cbElements);
        break;
    }
    SafeArrayUnlock(psa);
    return hr;
}

// Makes an independent array with the same bounds, type record and elements. A null source
// succeeds with a null copy, and an array without elements may lack a data block.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    if (!ppsaOut)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa)
        return S_OK;
    if (psa->cDims == 0)
        return E_INVALIDARG;
    ULONGLONG count = 0;
    if (!elementCount(psa, count))
        return E_OUTOFMEMORY;
    if (count > 0 && !psa->pvData)
        return E_INVALIDARG;
    SAFEARRAY* copy = nullptr;
    HRESULT hr = SafeArrayAllocDescriptor(psa->cDims, &copy);
    if (FAILED(hr))
        return hr;
    // Without one of these flags the source may have no prefix at all, and reading before it would
    // touch unrelated memory.
    if (psa->fFeatures & (FADF_HAVEIID | FADF_HAVEVARTYPE))
        std::memcpy(prefixOf(copy), prefixOf(psa), kPrefixBytes);
    // The copy lives on the heap even when the source does not; keeping the foreign-storage flags
    // would stop SafeArrayDestroy from freeing it. Flags, element size and bounds must all be in
    // place before SafeArrayAllocData.
    copy->fFeatures = USHORT(psa->fFeatures & ~kForeignStorage);
    copy->cbElements = psa->cbElements;
    std::memcpy(copy->rgsabound, psa->rgsabound, size_t(psa->cDims) * sizeof(SAFEARRAYBOUND));
    hr = SafeArrayAllocData(copy);
    if (FAILED(hr)) {
        SafeArrayDestroyDescriptor(copy);
        return hr;
    }
    Owned kind = ownedKind(psa);
    auto* from = static_cast<const char*>(psa->pvData);
    auto* to = static_cast<char*>(copy->pvData);
    // Both arrays have the same bounds in the same order, so a flat walk over the block matches
    // elements without computing indices.
    for (ULONGLONG i = 0; i < count; ++i) {
        hr = copyElement(kind, to + i * psa->cbElements, from + i * psa->cbElements, psa->cbElements);
        if (FAILED(hr)) {
            // Elements not yet copied are still zero, so destroying frees
            // exactly what was copied.
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *ppsaOut = copy;
    return S_OK;
}

// Prefers the prefix record, then falls back on the ownership flags for descriptors without one.
// Plain values such as numbers have no such flag, so without a record their type is unknown and
// the answer is E_INVALIDARG.
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt)
{
    if (!psa || !pvt)
        return E_INVALIDARG;
    if (psa->fFeatures & FADF_HAVEIID) {
        *pvt = (psa->fFeatures & FADF_DISPATCH) ? VT_DISPATCH : VT_UNKNOWN;
        return S_OK;
    }
    if (psa->fFeatures & FADF_HAVEVARTYPE) {
        DWORD stored = 0;
        std::memcpy(&stored, prefixOf(psa) + kPrefixBytes - sizeof(DWORD), sizeof(DWORD));
        *pvt = VARTYPE(stored);
        return S_OK;
    }
    if (psa->fFeatures & FADF_BSTR)
        *pvt = VT_BSTR;
    else if (psa->fFeatures & FADF_UNKNOWN)
        *pvt = VT_UNKNOWN;
    else if (psa->fFeatures & FADF_DISPATCH)
        *pvt = VT_DISPATCH;
    else if (psa->fFeatures & FADF_VARIANT)
        *pvt = VT_VARIANT;
    else
        return E_INVALIDARG;
    return S_OK;
}

CE_END_DECLS
