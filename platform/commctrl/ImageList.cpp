// Image lists: numbered pictures of one size. Nothing is drawn here, so a
// list is its picture size and its count.
#include "commctrl/HandleSlots.h"
#include "commctrl/Internal.h"

#include "kernel/Kernel.h"

#include <mutex>

namespace ce::commctrl {

namespace {

struct ImageList {
    int cx { 0 };
    int cy { 0 };
    UINT flags { 0 };
    int count { 0 };
};

struct ImageListStore {
    std::mutex lock;
    HandleSlots<ImageList> slots { 2 };
};

ImageListStore& Store()
{
    static ImageListStore* store = new ImageListStore;
    return *store;
}

ImageList* FindLocked(HIMAGELIST h)
{
    auto raw = reinterpret_cast<uintptr_t>(h);
    ImageList* list = raw > 0xFFFFFFFFu ? nullptr : Store().slots.find(static_cast<uint32_t>(raw)).get();
    if (!list)
        SetLastError(ERROR_INVALID_HANDLE);
    return list;
}

} // namespace

} // namespace ce::commctrl

using namespace ce::commctrl;

CE_BEGIN_DECLS

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int cInitial, int cGrow)
{
    (void)cGrow;
    if (cx <= 0 || cy <= 0 || cInitial < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (ce::ShouldFailAllocation()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto list = std::make_shared<ImageList>();
    list->cx = cx;
    list->cy = cy;
    list->flags = flags;
    std::lock_guard guard(Store().lock);
    uint32_t value = Store().slots.insert(std::move(list));
    if (!value) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<HIMAGELIST>(static_cast<uintptr_t>(value));
}

BOOL ImageList_Destroy(HIMAGELIST himl)
{
    std::lock_guard guard(Store().lock);
    if (!FindLocked(himl))
        return FALSE;
    Store().slots.remove(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(himl)));
    return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST himl)
{
    std::lock_guard guard(Store().lock);
    ImageList* list = FindLocked(himl);
    return list ? list->count : 0;
}

BOOL ImageList_SetImageCount(HIMAGELIST himl, UINT uNewCount)
{
    std::lock_guard guard(Store().lock);
    ImageList* list = FindLocked(himl);
    if (!list)
        return FALSE;
    if (uNewCount > 0xFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    list->count = static_cast<int>(uNewCount);
    return TRUE;
}

BOOL ImageList_Remove(HIMAGELIST himl, int i)
{
    std::lock_guard guard(Store().lock);
    ImageList* list = FindLocked(himl);
    if (!list)
        return FALSE;
    if (i == -1) {
        list->count = 0;
        return TRUE;
    }
    if (i < 0 || i >= list->count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    --list->count;
    return TRUE;
}

BOOL ImageList_GetIconSize(HIMAGELIST himl, int* cx, int* cy)
{
    std::lock_guard guard(Store().lock);
    ImageList* list = FindLocked(himl);
    if (!list || !cx || !cy) {
        if (list)
            SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *cx = list->cx;
    *cy = list->cy;
    return TRUE;
}

LONG CeImageListCount(void)
{
    std::lock_guard guard(Store().lock);
    return static_cast<LONG>(Store().slots.live());
}

CE_END_DECLS
