// Local memory, the per-thread last error, and the allocation-failure
// injector that tests use to make any platform allocator fail on demand.
#include "kernel/Kernel.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<LONG> g_failuresPending { 0 };
thread_local DWORD t_lastError = ERROR_SUCCESS;

// Each block carries its size in front, so LocalSize and LocalReAlloc work.
struct alignas(16) BlockHeader {
    SIZE_T size;
    uint64_t magic;
};
constexpr uint64_t kBlockMagic = 0x4C6F63616C426C6BULL; // "LocalBlk"

BlockHeader* headerOf(HLOCAL mem)
{
    auto* header = static_cast<BlockHeader*>(mem) - 1;
    return header->magic == kBlockMagic ? header : nullptr;
}

} // namespace

namespace ce {

bool ShouldFailAllocation()
{
    LONG pending = g_failuresPending.load();
    while (pending > 0) {
        if (g_failuresPending.compare_exchange_weak(pending, pending - 1))
            return true;
    }
    return false;
}

} // namespace ce

CE_BEGIN_DECLS

void CeFailNextAllocations(LONG count) { g_failuresPending.store(count > 0 ? count : 0); }

LONG CeAllocationFailuresPending(void) { return g_failuresPending.load(); }

DWORD GetLastError(void) { return t_lastError; }

void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes)
{
    if (ce::ShouldFailAllocation() || uBytes > (SIZE_T(1) << 40)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* raw = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, sizeof(BlockHeader) + uBytes)
                                         : std::malloc(sizeof(BlockHeader) + uBytes);
    if (!raw) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* header = static_cast<BlockHeader*>(raw);
    header->size = uBytes;
    header->magic = kBlockMagic;
    return header + 1;
}

HLOCAL LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags)
{
    if (!hMem)
        return LocalAlloc(uFlags, uBytes);
    BlockHeader* header = headerOf(hMem);
    if (!header) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (ce::ShouldFailAllocation() || uBytes > (SIZE_T(1) << 40)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SIZE_T oldSize = header->size;
    void* raw = std::realloc(header, sizeof(BlockHeader) + uBytes);
    if (!raw) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    header = static_cast<BlockHeader*>(raw);
    header->size = uBytes;
    if ((uFlags & LMEM_ZEROINIT) && uBytes > oldSize)
        std::memset(reinterpret_cast<BYTE*>(header + 1) + oldSize, 0, uBytes - oldSize);
    return header + 1;
}

HLOCAL LocalFree(HLOCAL hMem)
{
    if (!hMem)
        return nullptr;
    BlockHeader* header = headerOf(hMem);
    if (!header) {
        SetLastError(ERROR_INVALID_HANDLE);
        return hMem;
    }
    header->magic = 0;
    std::free(header);
    return nullptr;
}

SIZE_T LocalSize(HLOCAL hMem)
{
    if (!hMem)
        return 0;
    BlockHeader* header = headerOf(hMem);
    return header ? header->size : 0;
}

CE_END_DECLS
