// Update regions and the paint calls. The update region of a window is kept
// as one bounding rectangle; WM_PAINT is made by the message loop when the
// queue holds nothing else.
#include "user/WindowSystem.h"

#include "kernel/Kernel.h"

using namespace ce::user;

namespace {

RECT ClientOf(const WindowRecord& record)
{
    return RECT { 0, 0, record.rect.right - record.rect.left, record.rect.bottom - record.rect.top };
}

// Device contexts draw nothing here; the token names the window it was
// taken for, and 0x7FFF0001 stands for the screen.
HDC TokenFor(HWND h)
{
    return reinterpret_cast<HDC>(h ? reinterpret_cast<uintptr_t>(h) : static_cast<uintptr_t>(0x7FFF0001));
}

} // namespace

CE_BEGIN_DECLS

BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase)
{
    WindowSystem* system = System();
    if (!system)
        return FALSE;
    if (!hWnd) {
        // Every window of the calling thread.
        auto queue = CurrentQueue();
        std::lock_guard guard(system->lock);
        for (auto& record : system->all()) {
            if (record->queue == queue)
                SetUpdateLocked(*record, ClientOf(*record), bErase != FALSE);
        }
        return TRUE;
    }
    std::lock_guard guard(system->lock);
    auto record = system->find(hWnd);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RECT client = ClientOf(*record);
    RECT area = client;
    if (lpRect && !IntersectRect(&area, lpRect, &client))
        return TRUE;
    SetUpdateLocked(*record, area, bErase != FALSE);
    return TRUE;
}

BOOL ValidateRect(HWND hWnd, const RECT* lpRect)
{
    WindowSystem* system = System();
    if (!system)
        return FALSE;
    std::lock_guard guard(system->lock);
    auto record = system->find(hWnd);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!record->updatePending)
        return TRUE;
    // With one bounding rectangle, only a rectangle that covers it all
    // validates; a partial one leaves the window to be painted.
    RECT both;
    if (!lpRect || (IntersectRect(&both, lpRect, &record->update) && EqualRect(&both, &record->update)))
        ClearUpdateLocked(*record);
    return TRUE;
}

BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL)
{
    WindowSystem* system = System();
    if (!system)
        return FALSE;
    std::lock_guard guard(system->lock);
    auto record = system->find(hWnd);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (lpRect)
        *lpRect = record->updatePending ? record->update : RECT {};
    return record->updatePending ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hWnd)
{
    WindowSystem* system = System();
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return FALSE;
    bool paint;
    {
        std::lock_guard guard(system->lock);
        paint = record->updatePending && IsVisibleLocked(*record);
    }
    if (paint)
        SendTo(record, WM_PAINT, 0, 0);
    return TRUE;
}

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint)
{
    WindowSystem* system = System();
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return nullptr;
    if (!lpPaint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    *lpPaint = PAINTSTRUCT {};
    lpPaint->hdc = TokenFor(hWnd);
    bool erase;
    {
        std::lock_guard guard(system->lock);
        lpPaint->rcPaint = record->updatePending ? record->update : RECT {};
        erase = record->erasePending;
        ClearUpdateLocked(*record);
    }
    // fErase tells the painter that the background still needs erasing.
    if (erase)
        lpPaint->fErase = SendTo(record, WM_ERASEBKGND, reinterpret_cast<WPARAM>(lpPaint->hdc), 0) ? FALSE : TRUE;
    return lpPaint->hdc;
}

BOOL EndPaint(HWND hWnd, const PAINTSTRUCT*)
{
    auto record = FindWindowRecord(hWnd);
    return record ? TRUE : FALSE;
}

HDC GetDC(HWND hWnd)
{
    if (hWnd && !FindWindowRecord(hWnd))
        return nullptr;
    return TokenFor(hWnd);
}

int ReleaseDC(HWND, HDC hDC) { return hDC ? 1 : 0; }

CE_END_DECLS
