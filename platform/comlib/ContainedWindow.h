// ContainedWindow: a window of some other class whose messages an owner
// object sees first, through one of the owner's message maps, before the
// window's own procedure gets them.
//
//     class BarHost : public ce::WindowImpl {
//         CE_BEGIN_MSG_MAP(BarHost)
//             ...
//         CE_ALT_MSG_MAP(1)          // the bar's messages
//             CE_MESSAGE_HANDLER(WM_KEYDOWN, OnBarKey)
//         CE_END_MSG_MAP()
//         ce::ContainedWindow m_bar { this, 1 };
//     };
//     m_bar.SubclassWindow(toolbar);  // messages: map 1, then the toolbar's procedure
//     m_bar.UnsubclassWindow();       // the toolbar keeps living with its own procedure
//
// SubclassWindow replaces the window's procedure (GWL_WNDPROC). Messages the
// map does not take, and every message once the subclassing is over, go on to
// the procedure the window had before. UnsubclassWindow puts that procedure
// back; when another piece of code subclassed the window after us, the
// window keeps that procedure and ours passes messages straight through.
// Several ContainedWindows may subclass one window; the last one sees the
// messages first. The destruction of the window ends the subclassing too
// (m_hWnd becomes null after WM_NCDESTROY).
//
// Thread safety: a window is subclassed only from the thread that owns it.
// The table of subclassed windows is guarded by a lock of its own; m_hWnd is
// atomic.
#pragma once

#include "comlib/MessageMap.h"

#include <atomic>

namespace ce {

class CEAPI ContainedWindow {
public:
    ContainedWindow(MessageMap* owner, DWORD mapId)
        : m_owner(owner)
        , m_mapId(mapId)
    {
    }
    ContainedWindow(const ContainedWindow&) = delete;
    ContainedWindow& operator=(const ContainedWindow&) = delete;
    // Ends the subclassing; the window stays.
    ~ContainedWindow();

    // FALSE when this object already subclasses a window, hWnd is not a
    // live window, or the window belongs to another thread.
    BOOL SubclassWindow(HWND hWnd);
    // The window whose subclassing ended, or null when there was none.
    HWND UnsubclassWindow();
    // Makes a window of an existing class and subclasses it; null on failure.
    HWND Create(LPCWSTR className, HWND parent, const RECT& rect, LPCWSTR windowName = nullptr, DWORD style = 0,
        DWORD exStyle = 0, UINT_PTR id = 0);

    // The procedure below this one: what a handler calls for the original
    // behaviour of a message.
    LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam);

    MessageMap* Owner() const { return m_owner; }
    DWORD MapId() const { return m_mapId; }
    void SwitchMessageMap(DWORD mapId) { m_mapId = mapId; }

    std::atomic<HWND> m_hWnd { nullptr };

private:
    MessageMap* m_owner { nullptr };
    std::atomic<DWORD> m_mapId { 0 };
};

} // namespace ce
