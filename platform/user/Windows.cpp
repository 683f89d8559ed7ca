// Windows: creation and destruction, the default procedure, window longs,
// the tree, geometry, visibility, enabling, focus, capture and text.
#include "user/WindowSystem.h"

#include "kernel/Kernel.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

#ifndef ERROR_TLW_WITH_WSCHILD
#define ERROR_TLW_WITH_WSCHILD 1406
#endif
#ifndef ERROR_CONTROL_ID_NOT_FOUND
#define ERROR_CONTROL_ID_NOT_FOUND 1421
#endif

using namespace ce::user;

namespace {

using Stage = WindowRecord::Stage;

LONG Width(const RECT& r) { return r.right - r.left; }
LONG Height(const RECT& r) { return r.bottom - r.top; }
// Windows have no frame, so the client area is the whole rectangle moved to the origin:
// {10,20,110,70} gives {0,0,100,50}.
RECT ClientOf(const WindowRecord& record) { return RECT { 0, 0, Width(record.rect), Height(record.rect) }; }

// Reads the thread id without the lock: CreateWindowEx sets it before the record enters the table,
// and it does not change afterwards.
bool IsOwnThread(const WindowRecord& record) { return record.threadId == GetCurrentThreadId(); }

// Adds up the parents' offsets until a window without WS_CHILD, whose position is already in
// screen coordinates. A child at (5,5) in a child at (10,10) of a top-level window at (100,50)
// starts at (115,65).
POINT ScreenOriginLocked(const WindowRecord& record)
{
    POINT origin { record.rect.left, record.rect.top };
    const WindowRecord* current = &record;
    std::shared_ptr<WindowRecord> hold;
    while (current->style & WS_CHILD) {
        hold = current->parent.lock();
        if (!hold)
            break;
        origin.x += hold->rect.left;
        origin.y += hold->rect.top;
        current = hold.get();
    }
    return origin;
}

// Looks at this window alone, unlike IsVisibleLocked; the hit tests check ancestors by walking
// down from the top. Windows still being created or already being destroyed cannot be hit.
bool ShownLocked(const WindowRecord& record)
{
    return (record.style & WS_VISIBLE) && record.stage == Stage::Live;
}

// Declared ahead because it and PopupAtLocked call each other.
HWND WindowAtLocked(const WindowRecord& record, POINT screen);

// A popup at a screen point among the popups the record's shown children
// (and theirs) own, wherever their owners lie.
HWND PopupAtLocked(const WindowRecord& record, POINT screen)
{
    for (auto& child : record.children) {
        if (!ShownLocked(*child))
            continue;
        // A child list holds real children and owned popups alike. A real child is only searched
        // for popups further down, while a popup is tested as a window of its own. Popups owned by
        // a hidden child are not reached.
        HWND found = (child->style & WS_CHILD) ? PopupAtLocked(*child, screen) : WindowAtLocked(*child, screen);
        if (found)
            return found;
    }
    return nullptr;
}

// The record or the deepest of its shown children at a screen point.
HWND ChildAtLocked(const WindowRecord& record, POINT screen)
{
    POINT origin = ScreenOriginLocked(record);
    // The left and top edges belong to the window, the right and bottom ones do not: at x 10 with
    // width 100 it covers 10 to 109. A point outside ends the search, so children are clipped to
    // their parent.
    if (screen.x < origin.x || screen.y < origin.y || screen.x >= origin.x + Width(record.rect)
        || screen.y >= origin.y + Height(record.rect))
        return nullptr;
    // The front of the list is the top of the z-order, so the first hit is the uppermost child.
    for (auto& child : record.children) {
        if ((child->style & WS_CHILD) && ShownLocked(*child)) {
            if (HWND found = ChildAtLocked(*child, screen))
                return found;
        }
    }
    return record.handle;
}

// The window at a screen point in a shown top-level window or popup: the
// popups it and its children own lie above it.
HWND WindowAtLocked(const WindowRecord& record, POINT screen)
{
    if (!ShownLocked(record))
        return nullptr;
    // Popups are tried before the window's own bounds because they may lie outside them.
    if (HWND found = PopupAtLocked(record, screen))
        return found;
    return ChildAtLocked(record, screen);
}

// Gives the list the record belongs in, front entry uppermost. Use the reference only while the
// system lock is held, as other threads may change the list.
std::vector<std::shared_ptr<WindowRecord>>& SiblingsLocked(WindowRecord& record)
{
    auto parent = record.parent.lock();
    return parent ? parent->children : System()->topLevel;
}

// Marks hidden descendants too; FindPaintWindowLocked passes over them until they are visible.
void InvalidateTreeLocked(WindowRecord& record)
{
    SetUpdateLocked(record, ClientOf(record), true);
    for (auto& child : record.children)
        InvalidateTreeLocked(*child);
}

// Takes the focus away when it sits in the record or below it.
void DropFocusInside(const std::shared_ptr<WindowRecord>& record)
{
    WindowSystem* system = System();
    std::shared_ptr<WindowRecord> focus;
    {
        std::lock_guard guard(system->lock);
        // This is the queue of the record's thread, so a focus held in another thread's queue is
        // left alone.
        MessageQueue& queue = *record->queue;
        if (!queue.focus || !IsSelfOrDescendantLocked(*record, queue.focus))
            return;
        focus = system->find(queue.focus);
        // Cleared before WM_KILLFOCUS is sent, so the handler already sees no focus, and a focus
        // it sets itself is not overwritten afterwards.
        queue.focus = nullptr;
        if (queue.capture && IsSelfOrDescendantLocked(*record, queue.capture))
            queue.capture = nullptr;
    }
    if (focus)
        SendTo(focus, WM_KILLFOCUS, 0, 0);
}

// Destroys a window from the top down and finishes it from the bottom up: WM_DESTROY reaches the
// parent before its children, WM_NCDESTROY after them. The system lock is released around each
// message, since handlers call back into these functions.
void DestroyTree(const std::shared_ptr<WindowRecord>& record)
{
    WindowSystem* system = System();
    {
        std::lock_guard guard(system->lock);
        if (record->stage == Stage::Destroying || record->stage == Stage::Gone)
            return;
        // Set before the first message, so a handler that destroys the same window again returns
        // at the check above instead of starting over.
        record->stage = Stage::Destroying;
    }
    DropFocusInside(record);
    {
        std::lock_guard guard(system->lock);
        MessageQueue& queue = *record->queue;
        // DropFocusInside returns early when the focus lies elsewhere, so the capture needs its
        // own check.
        if (queue.capture && IsSelfOrDescendantLocked(*record, queue.capture))
            queue.capture = nullptr;
    }
    SendTo(record, WM_DESTROY, 0, 0);
    // Children made during WM_DESTROY go too; children already being
    // destroyed further up the stack finish there.
    for (;;) {
        std::shared_ptr<WindowRecord> child;
        {
            std::lock_guard guard(system->lock);
            // The search starts again for each child because the handlers run in between may have
            // added, moved or destroyed children.
            for (auto& c : record->children) {
                if (c->stage != Stage::Destroying && c->stage != Stage::Gone) {
                    child = c;
                    break;
                }
            }
        }
        if (!child)
            break;
        DestroyTree(child);
    }
    SendTo(record, WM_NCDESTROY, 0, 0);
    // Declared outside the locked block so that the window's object is released after the lock.
    std::vector<std::shared_ptr<ce::WindowObject>> objects;
    {
        std::lock_guard guard(system->lock);
        if (record->stage != Stage::Gone)
            FinishLocked(*record, objects);
    }
}

// Ends a window without sending messages, for a creation refused at WM_NCCREATE. The guard is
// declared after objects and so is destroyed first: the lock is free when the object's destructor
// runs.
void DiscardRecord(const std::shared_ptr<WindowRecord>& record)
{
    std::vector<std::shared_ptr<ce::WindowObject>> objects;
    std::lock_guard guard(System()->lock);
    if (record->stage != Stage::Gone)
        FinishLocked(*record, objects);
}

// Returns the visibility before the call. When nothing would change, no message is sent and
// nothing is invalidated.
bool ShowCore(const std::shared_ptr<WindowRecord>& record, bool show, bool sendMessage)
{
    WindowSystem* system = System();
    bool was;
    {
        std::lock_guard guard(system->lock);
        was = (record->style & WS_VISIBLE) != 0;
        if (was == show)
            return was;
    }
    // Sent before the style changes, so the handler still sees the old visibility.
    if (sendMessage)
        SendTo(record, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    if (!show)
        DropFocusInside(record);
    std::lock_guard guard(system->lock);
    // The handlers of WM_SHOWWINDOW or WM_KILLFOCUS may have destroyed the window.
    if (record->stage == Stage::Gone)
        return was;
    if (show) {
        record->style |= WS_VISIBLE;
        // Nothing the window painted before it was hidden is kept, so it and everything below it
        // is painted again.
        InvalidateTreeLocked(*record);
    } else {
        record->style &= ~static_cast<DWORD>(WS_VISIBLE);
    }
    return was;
}

// Null clears the text. Only non-empty text can fail here, and then the old text stays in place.
bool SetTextLocked(WindowRecord& record, LPCWSTR text)
{
    if (!text) {
        record.text.clear();
        return true;
    }
    if (text[0] != 0 && ce::ShouldFailAllocation()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    record.text = text;
    return true;
}

// Returns whether the position changed. An unknown handle in after, or the record's own, leaves
// the window where it was. The topmost values act like HWND_TOP; there is no separate topmost
// layer.
bool ReorderLocked(WindowRecord& record, HWND after)
{
    if (!record.linked)
        return false;
    auto& list = SiblingsLocked(record);
    auto self = std::find_if(list.begin(), list.end(), [&](auto& r) { return r.get() == &record; });
    if (self == list.end())
        return false;
    size_t from = static_cast<size_t>(self - list.begin());
    // Keeps a reference to the record while it is out of the list.
    auto keep = *self;
    list.erase(self);
    size_t to = from;
    if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
        to = 0;
    } else if (after == HWND_BOTTOM) {
        to = list.size();
    } else {
        // Searched after the removal, so the index fits the shortened list. Moving A behind C in
        // A, B, C: C is now at 1, A goes in at 2, and the result is B, C, A.
        auto it = std::find_if(list.begin(), list.end(), [&](auto& r) { return r->handle == after; });
        if (it != list.end())
            to = static_cast<size_t>(it - list.begin()) + 1;
    }
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(to), keep);
    return to != from;
}

// Lists each window ahead of its own descendants, siblings from the top of the z-order down.
void CollectDescendantsLocked(const std::vector<std::shared_ptr<WindowRecord>>& list, std::vector<HWND>& out)
{
    for (auto& r : list) {
        out.push_back(r->handle);
        CollectDescendantsLocked(r->children, out);
    }
}

// CW_USEDEFAULT becomes 0. Positions may be negative, for a window partly off its parent; extents
// may not, which keeps right >= left and bottom >= top.
int Normalize(int value, bool extent)
{
    if (value == CW_USEDEFAULT)
        return 0;
    return extent ? std::max(value, 0) : value;
}

} // namespace

CE_BEGIN_DECLS

HWND CreateWindowEx(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int x, int y,
                    int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam)
{
    // Creation links the record first, then sends WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE, and
    // finally shows the window. The procedure may destroy the window during these, so its state is
    // tested again along the way. The calling thread owns the window, so its procedure is called
    // directly.
    WindowSystem* system = System();
    auto queue = CurrentQueue();
    if (!system || !queue) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return nullptr;
    }
    std::shared_ptr<WindowRecord> parent;
    // Without WS_CHILD the given window becomes the owner, kept in the same parent field. A child
    // without a parent is refused.
    if (hWndParent) {
        parent = FindWindowRecord(hWndParent);
        if (!parent)
            return nullptr;
    } else if (dwStyle & WS_CHILD) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    if (ce::ShouldFailAllocation()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    x = Normalize(x, false);
    y = Normalize(y, false);
    nWidth = Normalize(nWidth, true);
    nHeight = Normalize(nHeight, true);

    auto record = std::make_shared<WindowRecord>();
    record->threadId = queue->threadId;
    record->queue = queue;
    // The window becomes visible after WM_CREATE, as ShowWindow would make it.
    record->style = dwStyle & ~static_cast<DWORD>(WS_VISIBLE);
    record->exStyle = dwExStyle;
    // For a child the menu argument carries its control id, the value GetDlgItem looks for.
    record->id = (dwStyle & WS_CHILD) ? reinterpret_cast<LONG_PTR>(hMenu) : 0;
    record->instance = hInstance;
    record->rect = RECT { x, y, x + nWidth, y + nHeight };
    {
        std::lock_guard guard(system->lock);
        auto windowClass = system->findClass(lpClassName);
        if (!windowClass) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // The parent was looked up without keeping the lock, so another thread may have begun to
        // destroy it. A window added now could miss that destruction.
        if (parent && (parent->stage == Stage::Destroying || parent->stage == Stage::Gone)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // The table entry, the class count and the tree link are made under one hold of the lock,
        // so other threads see either no window or a complete one.
        HWND handle = system->insert(record);
        if (!handle) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        record->handle = handle;
        record->windowClass = windowClass;
        // Undone by FinishLocked, which every failure path after this point must therefore reach.
        ++windowClass->liveWindows;
        record->proc = windowClass->info.lpfnWndProc;
        // The extra bytes start as zero.
        record->extra.assign(static_cast<size_t>(windowClass->info.cbWndExtra), 0);
        record->parent = parent;
        (parent ? parent->children : system->topLevel).push_back(record);
        record->linked = true;
    }
    HWND handle = record->handle;

    CREATESTRUCT create {};
    create.lpCreateParams = lpParam;
    create.hInstance = hInstance;
    create.hMenu = hMenu;
    create.hwndParent = hWndParent;
    create.cx = nWidth;
    create.cy = nHeight;
    create.x = x;
    create.y = y;
    // Unlike the record's style at this point, the one reported here still includes WS_VISIBLE.
    // The position and size are the adjusted ones.
    create.style = static_cast<LONG>(dwStyle);
    create.lpszName = lpWindowName;
    create.lpszClass = lpClassName;
    create.dwExStyle = dwExStyle;

    // Zero refuses the window. It gets WM_NCDESTROY, so the procedure can release what it set up,
    // but no WM_DESTROY.
    if (!CallCurrentProc(record, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
        CallCurrentProc(record, WM_NCDESTROY, 0, 0);
        DiscardRecord(record);
        return nullptr;
    }
    {
        std::lock_guard guard(system->lock);
        // Any other stage means the window was destroyed from within WM_NCCREATE. Setting it to
        // Live would revive a finished record.
        if (record->stage != Stage::Creating)
            return nullptr;
        record->stage = Stage::Live;
    }
    // By now the window is live, so a refusal takes the full path, with WM_DESTROY and its
    // children.
    if (CallCurrentProc(record, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyTree(record);
        return nullptr;
    }
    if (!IsWindow(handle))
        return nullptr;
    // Width goes into the low 16 bits and height into the high 16: 100 by 50 is sent as
    // 0x00320064.
    CallCurrentProc(record, WM_SIZE, SIZE_RESTORED, MAKELPARAM(nWidth, nHeight));
    CallCurrentProc(record, WM_MOVE, 0, MAKELPARAM(x, y));
    if (dwStyle & WS_VISIBLE)
        ShowCore(record, true, true);
    return IsWindow(handle) ? handle : nullptr;
}

// Only the thread that created a window may destroy it. A call for a window already being
// destroyed returns TRUE and does nothing more.
BOOL DestroyWindow(HWND hWnd)
{
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return FALSE;
    if (!IsOwnThread(*record)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DestroyTree(record);
    return TRUE;
}

// True from the insertion in CreateWindowEx until FinishLocked, so also inside WM_CREATE,
// WM_DESTROY and WM_NCDESTROY. A dead handle sets no error here.
BOOL IsWindow(HWND hWnd)
{
    WindowSystem* system = System();
    if (!system || !hWnd)
        return FALSE;
    std::lock_guard guard(system->lock);
    return system->find(hWnd) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId)
{
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return 0;
    // The table holds windows of this process alone, so its own id is the answer for each of them.
    if (lpdwProcessId)
        *lpdwProcessId = static_cast<DWORD>(getpid());
    return record->threadId;
}

LONG CeWindowCount(void) { return WindowCount(); }

// The lock is taken inside single cases, not around the switch, because closing, painting and help
// call functions that lock for themselves or run window procedures.
LRESULT DefWindowProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    WindowSystem* system = System();
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return 0;
    switch (Msg) {
    case WM_NCCREATE: {
        auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
        // A title that is really a resource number must not be read as text. FALSE, when the text
        // cannot be stored, makes CreateWindowEx fail.
        if (create && create->lpszName && !IS_INTRESOURCE(create->lpszName)) {
            std::lock_guard guard(system->lock);
            return SetTextLocked(*record, create->lpszName) ? TRUE : FALSE;
        }
        return TRUE;
    }
    case WM_SETTEXT: {
        std::lock_guard guard(system->lock);
        return SetTextLocked(*record, reinterpret_cast<LPCWSTR>(lParam)) ? TRUE : FALSE;
    }
    case WM_GETTEXT: {
        auto* buffer = reinterpret_cast<LPWSTR>(lParam);
        if (!buffer || wParam == 0)
            return 0;
        std::lock_guard guard(system->lock);
        // wParam counts the terminator. With the text Hello and wParam 4, three characters and a
        // zero are written and 3 is returned.
        size_t count = std::min(record->text.size(), static_cast<size_t>(wParam - 1));
        std::copy_n(record->text.data(), count, buffer);
        buffer[count] = 0;
        return static_cast<LRESULT>(count);
    }
    case WM_GETTEXTLENGTH: {
        std::lock_guard guard(system->lock);
        return static_cast<LRESULT>(record->text.size());
    }
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_ERASEBKGND:
        // Only reports whether the class has a background brush; nothing is drawn here.
        return record->windowClass->info.hbrBackground ? 1 : 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // The empty pair validates the window, as in Win32. Without it the update would stay
        // pending and WM_PAINT would keep coming back.
        BeginPaint(hWnd, &paint);
        EndPaint(hWnd, &paint);
        return 0;
    }
    case WM_HELP: {
        // Help goes up the tree until a window answers it.
        HWND parent = GetParent(hWnd);
        return parent ? SendMessage(parent, WM_HELP, wParam, lParam) : 0;
    }
    case WM_NCHITTEST:
        return 1; // HTCLIENT: a window has no frame
    case WM_MOUSEACTIVATE:
        return 1; // MA_ACTIVATE
    case WM_NOTIFYFORMAT:
        return 2; // NFR_UNICODE
    default:
        return 0;
    }
}

// Calls the given procedure directly on this thread. The handle is not looked up, so a subclass
// can pass on even the last messages of a window.
LRESULT CallWindowProc(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (!lpPrevWndFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}

// The named indexes select fields of the record; any other value is a byte offset into the class's
// extra bytes. Since 0 is also a valid content, only the last error marks a failure.
LONG_PTR GetWindowLong(HWND hWnd, int nIndex)
{
    WindowSystem* system = System();
    if (!system)
        return 0;
    std::lock_guard guard(system->lock);
    auto record = system->find(hWnd);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (nIndex) {
    case GWL_WNDPROC:
        return reinterpret_cast<LONG_PTR>(record->proc);
    case GWL_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(record->instance);
    case GWL_HWNDPARENT: {
        auto parent = record->parent.lock();
        return parent ? reinterpret_cast<LONG_PTR>(parent->handle) : 0;
    }
    case GWL_ID:
        return record->id;
    case GWL_STYLE:
        // The cast through LONG extends the sign: a style with just bit 31 set reads as
        // -2147483648.
        return static_cast<LONG_PTR>(static_cast<LONG>(record->style));
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(static_cast<LONG>(record->exStyle));
    case GWL_USERDATA:
        return record->userData;
    default:
        break;
    }
    // Extra bytes hold pointer-wide values; a 4-byte tail holds a LONG.
    size_t offset = static_cast<size_t>(nIndex);
    // With 12 extra bytes and 8-byte pointers, offsets 0 to 4 give a full value and 5 to 8 a LONG.
    // Negative indexes need their own test because they turn into huge offsets. The copy allows
    // unaligned offsets.
    if (nIndex >= 0 && offset + sizeof(LONG_PTR) <= record->extra.size()) {
        LONG_PTR value;
        std::memcpy(&value, record->extra.data() + offset, sizeof value);
        return value;
    }
    if (nIndex >= 0 && offset + sizeof(LONG) <= record->extra.size()) {
        LONG value;
        std::memcpy(&value, record->extra.data() + offset, sizeof value);
        return value;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

// Returns the previous value and sends no message. GWL_HWNDPARENT can be read but not set: it ends
// in ERROR_INVALID_INDEX, and SetParent is the way to change the parent.
LONG_PTR SetWindowLong(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
{
    WindowSystem* system = System();
    if (!system)
        return 0;
    std::lock_guard guard(system->lock);
    auto record = system->find(hWnd);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR old = 0;
    switch (nIndex) {
    case GWL_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(record->proc);
        // Used from the next message on; a call already running continues in the old procedure.
        // With zero stored, CallCurrentProc goes to DefWindowProc.
        record->proc = reinterpret_cast<WNDPROC>(dwNewLong);
        return old;
    case GWL_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(record->instance);
        record->instance = reinterpret_cast<HINSTANCE>(dwNewLong);
        return old;
    case GWL_ID:
        old = record->id;
        record->id = dwNewLong;
        return old;
    case GWL_STYLE:
        old = static_cast<LONG>(record->style);
        // Only the bits are stored. Changing WS_VISIBLE here neither invalidates the window nor
        // moves the focus, as ShowWindow would.
        record->style = static_cast<DWORD>(dwNewLong);
        return old;
    case GWL_EXSTYLE:
        old = static_cast<LONG>(record->exStyle);
        record->exStyle = static_cast<DWORD>(dwNewLong);
        return old;
    case GWL_USERDATA:
        old = record->userData;
        record->userData = dwNewLong;
        return old;
    default:
        break;
    }
    size_t offset = static_cast<size_t>(nIndex);
    if (nIndex >= 0 && offset + sizeof(LONG_PTR) <= record->extra.size()) {
        std::memcpy(&old, record->extra.data() + offset, sizeof old);
        std::memcpy(record->extra.data() + offset, &dwNewLong, sizeof dwNewLong);
        return old;
    }
    if (nIndex >= 0 && offset + sizeof(LONG) <= record->extra.size()) {
        LONG previous;
        // Only the low 32 bits fit into a 4-byte tail.
        LONG value = static_cast<LONG>(dwNewLong);
        std::memcpy(&previous, record->extra.data() + offset, sizeof previous);
        std::memcpy(record->extra.data() + offset, &value, sizeof value);
        return previous;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

// GetWindowLong and SetWindowLong are already pointer-wide, so the Ptr forms just forward.
LONG_PTR GetWindowLongPtr(HWND hWnd, int nIndex) { return GetWindowLong(hWnd, nIndex); }
LONG_PTR SetWindowLongPtr(HWND hWnd, int nIndex, LONG_PTR dwNewLong) { return SetWindowLong(hWnd, nIndex, dwNewLong); }

// For a window without WS_CHILD this is its owner.
HWND GetParent(HWND hWnd)
{
    WindowSystem* system = System();
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return nullptr;
    std::lock_guard guard(system->lock);
    auto parent = record->parent.lock();
    return parent && parent->stage != Stage::Gone ? parent->handle : nullptr;
}

// Moves a window to the end of another list, so it lands at the bottom of the z-order there. Its
// style and rectangle stay as they are and no messages are sent. Null also comes back on success
// when there was no parent before.
HWND SetParent(HWND hWndChild, HWND hWndNewParent)
{
    WindowSystem* system = System();
    auto record = FindWindowRecord(hWndChild);
    if (!record)
        return nullptr;
    std::shared_ptr<WindowRecord> parent;
    if (hWndNewParent) {
        parent = FindWindowRecord(hWndNewParent);
        if (!parent)
            return nullptr;
    }
    std::lock_guard guard(system->lock);
    if (record->stage == Stage::Gone || (parent && parent->stage == Stage::Gone)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Putting a window below itself would close a loop, and the walks up the parent chain would
    // never end.
    if (parent && IsSelfOrDescendantLocked(*record, parent->handle)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto old = record->parent.lock();
    UnlinkLocked(*record);
    record->parent = parent;
    (parent ? parent->children : system->topLevel).push_back(record);
    record->linked = true;
    return old ? old->handle : nullptr;
}

// Follows only links of windows with WS_CHILD, so an owned popup is not a child of its owner. A
// window is not its own child either.
BOOL IsChild(HWND hWndParent, HWND hWnd)
{
    WindowSystem* system = System();
    if (!system)
        return FALSE;
    std::lock_guard guard(system->lock);
    auto current = system->find(hWnd);
    while (current && (current->style & WS_CHILD)) {
        current = current->parent.lock();
        if (current && current->handle == hWndParent)
            return TRUE;
    }
    return FALSE;
}

// Reads relations from the ordered lists, whose front is the uppermost window. GW_CHILD may give
// an owned popup, since popups share the list with real children.
HWND GetWindow(HWND hWnd, UINT uCmd)
{
    WindowSystem* system = System();
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return nullptr;
    std::lock_guard guard(system->lock);
    if (uCmd == GW_CHILD)
        return record->children.empty() ? nullptr : record->children.front()->handle;
    if (uCmd == GW_OWNER) {
        auto parent = record->parent.lock();
        // Parent and owner share one field; WS_CHILD decides which it is, so a child has no owner.
        return parent && !(record->style & WS_CHILD) ? parent->handle : nullptr;
    }
    if (!record->linked)
        return nullptr;
    auto& list = SiblingsLocked(*record);
    auto self = std::find(list.begin(), list.end(), record);
    if (self == list.end())
        return nullptr;
    switch (uCmd) {
    case GW_HWNDFIRST:
        return list.front()->handle;
    case GW_HWNDLAST:
        return list.back()->handle;
    case GW_HWNDNEXT:
        // Being at either end of the list is not an error: null comes back and the last error
        // stays as it was.
        return self + 1 == list.end() ? nullptr : (*(self + 1))->handle;
    case GW_HWNDPREV:
        return self == list.begin() ? nullptr : (*(self - 1))->handle;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

// Null asks for the uppermost top-level window.
HWND GetTopWindow(HWND hWnd)
{
    WindowSystem* system = System();
    if (!system)
        return nullptr;
    if (!hWnd) {
        std::lock_guard guard(system->lock);
        return system->topLevel.empty() ? nullptr : system->topLevel.front()->handle;
    }
    return GetWindow(hWnd, GW_CHILD);
}

// Collects the handles under the lock and calls back without it, so the callback may create, move
// or destroy windows. With a null parent it goes through the whole tree, top-level windows
// included. A callback that stops early still gives TRUE.
BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam)
{
    WindowSystem* system = System();
    if (!lpEnumFunc || !system) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<HWND> handles;
    if (hWndParent) {
        auto record = FindWindowRecord(hWndParent);
        if (!record)
            return FALSE;
        std::lock_guard guard(system->lock);
        CollectDescendantsLocked(record->children, handles);
    } else {
        std::lock_guard guard(system->lock);
        CollectDescendantsLocked(system->topLevel, handles);
    }
    // Windows destroyed by the callback are skipped, not reported.
    for (HWND h : handles) {
        if (IsWindow(h) && !lpEnumFunc(h, lParam))
            break;
    }
    return TRUE;
}

// Covers the top-level list only; a popup with an owner is kept in its owner's child list and is
// not reported.
BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam)
{
    WindowSystem* system = System();
    if (!lpEnumFunc || !system) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<HWND> handles;
    {
        std::lock_guard guard(system->lock);
        for (auto& r : system->topLevel)
            handles.push_back(r->handle);
    }
    for (HWND h : handles) {
        if (IsWindow(h) && !lpEnumFunc(h, lParam))
            break;
    }
    return TRUE;
}

// Looks at direct children only and returns the first with the id, in z-order.
HWND GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    WindowSystem* system = System();
    auto record = FindWindowRecord(hDlg);
    if (!record)
        return nullptr;
    std::lock_guard guard(system->lock);
    for (auto& child : record->children) {
        if (child->id == nIDDlgItem)
            return child->handle;
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND hWnd)
{
    WindowSystem* system = System();
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return 0;
    std::lock_guard guard(system->lock);
    return static_cast<int>(record->id);
}

// The point is in the parent's client coordinates, the same space as the children's rectangles.
// Hidden and disabled children count, and grandchildren are not searched. Outside the client area
// the answer is null; inside but on no child it is the parent.
HWND ChildWindowFromPoint(HWND hWndParent, POINT Point)
{
    WindowSystem* system = System();
    auto record = FindWindowRecord(hWndParent);
    if (!record)
        return nullptr;
    std::lock_guard guard(system->lock);
    RECT client = ClientOf(*record);
    if (!PtInRect(&client, Point))
        return nullptr;
    for (auto& child : record->children) {
        if ((child->style & WS_CHILD) && PtInRect(&child->rect, Point))
            return child->handle;
    }
    return hWndParent;
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint)
{
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                        SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0u : static_cast<UINT>(SWP_NOREDRAW)));
}

// Works out and stores the new rectangle under the lock, then sends the messages without it. The
// handlers therefore already see the new geometry, and may change it again.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags)
{
    WindowSystem* system = System();
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return FALSE;
    bool moved, sized, reordered = false;
    RECT now;
    {
        std::lock_guard guard(system->lock);
        RECT old = record->rect;
        now = old;
        // Moving keeps the size, so the flags work independently: {10,10,110,60} with SWP_NOMOVE,
        // cx 200 and cy 80 becomes {10,10,210,90}.
        if (!(uFlags & SWP_NOMOVE))
            now = RECT { X, Y, X + Width(old), Y + Height(old) };
        if (!(uFlags & SWP_NOSIZE)) {
            now.right = now.left + std::max(cx, 0);
            now.bottom = now.top + std::max(cy, 0);
        }
        moved = now.left != old.left || now.top != old.top;
        sized = Width(now) != Width(old) || Height(now) != Height(old);
        if (!(uFlags & SWP_NOZORDER))
            reordered = ReorderLocked(*record, hWndInsertAfter);
        record->rect = now;
        // Only a change of size invalidates the window; a move alone does not.
        if (sized && !(uFlags & SWP_NOREDRAW) && IsVisibleLocked(*record))
            SetUpdateLocked(*record, ClientOf(*record), true);
    }
    if (moved || sized || reordered) {
        WINDOWPOS pos { hWnd, hWndInsertAfter, now.left, now.top, Width(now), Height(now), uFlags };
        // pos lives on this stack. That is enough for other threads too, because SendTo returns
        // only after the message was handled or refused.
        SendTo(record, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    }
    if (sized)
        SendTo(record, WM_SIZE, SIZE_RESTORED, MAKELPARAM(Width(now), Height(now)));
    if (moved)
        SendTo(record, WM_MOVE, 0, MAKELPARAM(now.left, now.top));
    // The false argument leaves out WM_SHOWWINDOW. When both flags are given, showing wins.
    if (uFlags & SWP_SHOWWINDOW)
        ShowCore(record, true, false);
    else if (uFlags & SWP_HIDEWINDOW)
        ShowCore(record, false, false);
    return TRUE;
}

// The stored rectangle of a child is relative to its parent, so the position is worked out anew
// and only the size is taken from the record.
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect)
{
    WindowSystem* system = System();
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return FALSE;
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard guard(system->lock);
    POINT origin = ScreenOriginLocked(*record);
    *lpRect = RECT { origin.x, origin.y, origin.x + Width(record->rect), origin.y + Height(record->rect) };
    return TRUE;
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect)
{
    WindowSystem* system = System();
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return FALSE;
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard guard(system->lock);
    *lpRect = ClientOf(*record);
    return TRUE;
}

// Without a frame, the window's own screen origin is also the origin of its client area.
BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint)
{
    WindowSystem* system = System();
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return FALSE;
    if (!lpPoint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard guard(system->lock);
    POINT origin = ScreenOriginLocked(*record);
    lpPoint->x += origin.x;
    lpPoint->y += origin.y;
    return TRUE;
}

// The inverse of ClientToScreen, subtracting the same origin.
BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint)
{
    WindowSystem* system = System();
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return FALSE;
    if (!lpPoint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard guard(system->lock);
    POINT origin = ScreenOriginLocked(*record);
    lpPoint->x -= origin.x;
    lpPoint->y -= origin.y;
    return TRUE;
}

// A null window stands for the screen, with origin (0,0). From a window at (100,50) to one at
// (30,20) the offset is (70,30), so the point (5,5) becomes (75,35).
int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints)
{
    WindowSystem* system = System();
    std::shared_ptr<WindowRecord> from, to;
    if (hWndFrom && !(from = FindWindowRecord(hWndFrom)))
        return 0;
    if (hWndTo && !(to = FindWindowRecord(hWndTo)))
        return 0;
    if (!lpPoints && cPoints > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    POINT a {}, b {};
    {
        std::lock_guard guard(system->lock);
        if (from)
            a = ScreenOriginLocked(*from);
        if (to)
            b = ScreenOriginLocked(*to);
    }
    LONG dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; i < cPoints; ++i) {
        lpPoints[i].x += dx;
        lpPoints[i].y += dy;
    }
    // An offset of (0,0) returns 0 just as a failure does; the cleared error lets the caller tell
    // them apart.
    SetLastError(ERROR_SUCCESS);
    return MAKELONG(dx, dy);
}

// Commands other than SW_HIDE all just show the window. The result is the former visibility, not
// success.
BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return FALSE;
    return ShowCore(record, nCmdShow != SW_HIDE, true) ? TRUE : FALSE;
}

// A child counts as visible only if its ancestors are too. A dead handle gives FALSE without
// setting an error.
BOOL IsWindowVisible(HWND hWnd)
{
    WindowSystem* system = System();
    if (!system)
        return FALSE;
    std::lock_guard guard(system->lock);
    auto record = system->find(hWnd);
    return record && IsVisibleLocked(*record) ? TRUE : FALSE;
}

// Returns whether the window was disabled before the call. When disabling, WM_KILLFOCUS comes
// before the style changes and WM_ENABLE after it.
BOOL EnableWindow(HWND hWnd, BOOL bEnable)
{
    WindowSystem* system = System();
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return FALSE;
    bool wasDisabled;
    {
        std::lock_guard guard(system->lock);
        wasDisabled = (record->style & WS_DISABLED) != 0;
        // Already in the wanted state, so no message is sent.
        if (wasDisabled == !bEnable)
            return wasDisabled ? TRUE : FALSE;
    }
    // A disabled window cannot keep the focus.
    if (!bEnable)
        DropFocusInside(record);
    {
        std::lock_guard guard(system->lock);
        if (bEnable)
            record->style &= ~static_cast<DWORD>(WS_DISABLED);
        else
            record->style |= WS_DISABLED;
    }
    SendTo(record, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

// Tests the window's own flag only; CeTakesInput also looks at the parents.
BOOL IsWindowEnabled(HWND hWnd)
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
    return (record->style & WS_DISABLED) ? FALSE : TRUE;
}

// A child takes input only when neither it nor a parent above it, up to the first window without
// WS_CHILD, is disabled.
BOOL CeTakesInput(HWND hWnd)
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
    // Up the chain of children; a top-level window's owner does not count.
    while (record) {
        if (record->style & WS_DISABLED)
            return FALSE;
        if (!(record->style & WS_CHILD))
            break;
        auto parent = record->parent.lock();
        if (!parent || parent->stage == Stage::Gone)
            break;
        record = std::move(parent);
    }
    return TRUE;
}

// TRUE means the message was sent, whatever the procedure answered. FALSE stands for a disabled
// window or parent as well as for a dead handle.
BOOL CeSendInput(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (!CeTakesInput(hWnd))
        return FALSE;
    SendMessage(hWnd, Msg, wParam, lParam);
    return TRUE;
}

// Goes through the top-level windows from the uppermost down. Disabled windows are found too.
HWND CeWindowAtPoint(POINT Point)
{
    WindowSystem* system = System();
    if (!system)
        return nullptr;
    std::lock_guard guard(system->lock);
    for (auto& record : system->topLevel) {
        if (HWND found = WindowAtLocked(*record, Point))
            return found;
    }
    return nullptr;
}

// Each thread has its own active window, so only a window of the calling thread is accepted. Null
// leaves the thread without one.
HWND SetActiveWindow(HWND hWnd)
{
    WindowSystem* system = System();
    auto queue = CurrentQueue();
    if (!queue)
        return nullptr;
    std::shared_ptr<WindowRecord> record;
    if (hWnd) {
        record = FindWindowRecord(hWnd);
        if (!record)
            return nullptr;
        if (!IsOwnThread(*record)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    }
    std::shared_ptr<WindowRecord> old;
    {
        std::lock_guard guard(system->lock);
        old = system->find(queue->active);
        if (old == record)
            return hWnd;
        // Stored before the messages go out, so both handlers see the new active window. The old
        // window hears of it first.
        queue->active = hWnd;
    }
    if (old)
        SendTo(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hWnd));
    if (record)
        SendTo(record, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old ? old->handle : nullptr));
    return old ? old->handle : nullptr;
}

HWND GetActiveWindow(void)
{
    WindowSystem* system = System();
    auto queue = CurrentQueue();
    if (!queue)
        return nullptr;
    std::lock_guard guard(system->lock);
    // The stored handle is checked against the table before it is given out.
    return system->find(queue->active) ? queue->active : nullptr;
}

// Activates the window's top-level window if needed, stores the new focus, then sends WM_KILLFOCUS
// to the old window and WM_SETFOCUS to the new one. Null just takes the focus away.
HWND SetFocus(HWND hWnd)
{
    WindowSystem* system = System();
    auto queue = CurrentQueue();
    if (!queue)
        return nullptr;
    std::shared_ptr<WindowRecord> record;
    HWND root = nullptr;
    if (hWnd) {
        record = FindWindowRecord(hWnd);
        if (!record)
            return nullptr;
        if (!IsOwnThread(*record)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        std::lock_guard guard(system->lock);
        auto top = record;
        // Climbs to the window that can be activated: the first one up the chain without WS_CHILD.
        while (top->style & WS_CHILD) {
            auto parent = top->parent.lock();
            if (!parent)
                break;
            top = parent;
        }
        root = top->handle;
    }
    std::shared_ptr<WindowRecord> old;
    bool activate;
    {
        std::lock_guard guard(system->lock);
        old = system->find(queue->focus);
        if (old == record)
            return hWnd;
        activate = root && root != queue->active;
    }
    // Done without the lock because it sends WM_ACTIVATE. The focus is stored afterwards, so this
    // call's window replaces a focus the activation handlers may have set.
    if (activate)
        SetActiveWindow(root);
    {
        std::lock_guard guard(system->lock);
        queue->focus = hWnd;
    }
    HWND oldHandle = old ? old->handle : nullptr;
    if (old)
        SendTo(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    if (record) {
        bool stillFocused;
        {
            std::lock_guard guard(system->lock);
            // The WM_KILLFOCUS handler may have moved the focus or destroyed the window; a late
            // WM_SETFOCUS would then tell the wrong window.
            stillFocused = queue->focus == hWnd;
        }
        if (stillFocused)
            SendTo(record, WM_SETFOCUS, reinterpret_cast<WPARAM>(oldHandle), 0);
    }
    return oldHandle;
}

HWND GetFocus(void)
{
    WindowSystem* system = System();
    auto queue = CurrentQueue();
    if (!queue)
        return nullptr;
    std::lock_guard guard(system->lock);
    return system->find(queue->focus) ? queue->focus : nullptr;
}

// Returns the window that had the capture before, which is told the new holder through lParam.
// Capturing again for the same window sends nothing.
HWND SetCapture(HWND hWnd)
{
    WindowSystem* system = System();
    auto queue = CurrentQueue();
    auto record = FindWindowRecord(hWnd);
    if (!record || !queue)
        return nullptr;
    std::shared_ptr<WindowRecord> old;
    {
        std::lock_guard guard(system->lock);
        old = system->find(queue->capture);
        queue->capture = hWnd;
    }
    if (old && old != record)
        SendTo(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
    return old ? old->handle : nullptr;
}

// The capture is cleared before the message, so the handler no longer sees itself as the holder.
// TRUE also when nothing was captured.
BOOL ReleaseCapture(void)
{
    WindowSystem* system = System();
    auto queue = CurrentQueue();
    if (!queue)
        return FALSE;
    std::shared_ptr<WindowRecord> old;
    {
        std::lock_guard guard(system->lock);
        old = system->find(queue->capture);
        queue->capture = nullptr;
    }
    if (old)
        SendTo(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture(void)
{
    WindowSystem* system = System();
    auto queue = CurrentQueue();
    if (!queue)
        return nullptr;
    std::lock_guard guard(system->lock);
    return system->find(queue->capture) ? queue->capture : nullptr;
}

// Goes through WM_SETTEXT, so a window procedure can handle the text its own way; DefWindowProc
// stores it in the record. For another thread's window the call waits for that thread.
BOOL SetWindowText(HWND hWnd, LPCWSTR lpString)
{
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return FALSE;
    return SendTo(record, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

// nMaxCount includes the terminator; the result does not.
int GetWindowText(HWND hWnd, LPWSTR lpString, int nMaxCount)
{
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return 0;
    if (!lpString || nMaxCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Leaves a valid empty string in case the procedure writes nothing.
    lpString[0] = 0;
    return static_cast<int>(SendTo(record, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                   reinterpret_cast<LPARAM>(lpString)));
}

// Asks the procedure rather than the record, so a window that keeps its own text can answer for
// it.
int GetWindowTextLength(HWND hWnd)
{
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return 0;
    return static_cast<int>(SendTo(record, WM_GETTEXTLENGTH, 0, 0));
}

CE_END_DECLS

namespace {

// An empty stored name marks a numbered property, which SetProp ensures by refusing empty strings.
// Numbers and strings therefore never match each other; strings compare without regard to ASCII
// case.
bool PropertyMatches(const WindowRecord::Property& property, LPCWSTR name)
{
    if (IS_INTRESOURCE(name))
        return property.name.empty() && property.atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    return !property.name.empty() && NameEquals(property.name, name);
}

} // namespace

CE_BEGIN_DECLS

BOOL SetProp(HWND hWnd, LPCWSTR lpString, HANDLE hData)
{
    WindowSystem* system = System();
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return FALSE;
    if (!lpString || (!IS_INTRESOURCE(lpString) && lpString[0] == 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard guard(system->lock);
    for (auto& property : record->properties) {
        // Overwrites the value in place, so a name has one entry per window and the replaced
        // handle is not reported.
        if (PropertyMatches(property, lpString)) {
            property.data = hData;
            return TRUE;
        }
    }
    // Only a new entry can fail for lack of memory; replacing a value cannot.
    if (ce::ShouldFailAllocation()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    WindowRecord::Property property;
    if (IS_INTRESOURCE(lpString))
        property.atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(lpString));
    else
        property.name = lpString;
    property.data = hData;
    record->properties.push_back(std::move(property));
    return TRUE;
}

// Null may mean a dead window, a null or unknown name, or a stored null.
HANDLE GetProp(HWND hWnd, LPCWSTR lpString)
{
    WindowSystem* system = System();
    auto record = FindWindowRecord(hWnd);
    if (!record || !lpString)
        return nullptr;
    std::lock_guard guard(system->lock);
    for (auto& property : record->properties) {
        if (PropertyMatches(property, lpString))
            return property.data;
    }
    return nullptr;
}

// Hands the stored handle back without closing or freeing it; what it refers to stays the caller's
// concern.
HANDLE RemoveProp(HWND hWnd, LPCWSTR lpString)
{
    WindowSystem* system = System();
    auto record = FindWindowRecord(hWnd);
    if (!record || !lpString)
        return nullptr;
    std::lock_guard guard(system->lock);
    auto& list = record->properties;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (PropertyMatches(*it, lpString)) {
            HANDLE data = it->data;
            list.erase(it);
            return data;
        }
    }
    return nullptr;
}

CE_END_DECLS
