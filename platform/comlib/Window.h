// WindowImpl: a C++ object bound to one window, whose messages go through
// the object's message map (MessageMap.h).
//
//     class Panel : public ce::WindowImpl {
//         CE_BEGIN_MSG_MAP(Panel)
//             CE_MESSAGE_HANDLER(WM_CREATE, OnCreate)
//         CE_END_MSG_MAP()
//         ...
//     };
//     Panel panel;
//     RECT r { 0, 0, 100, 20 };
//     panel.Create(parent, r, u"", WS_CHILD | WS_VISIBLE);
//
// Create registers one window class per C++ class (named after the class,
// or WindowClassName()) the first time it is needed. The window carries a
// pointer to the object in a window property from WM_NCCREATE on, so
// WM_CREATE already reaches the map, and GWL_USERDATA stays the class's. Messages the map does not take go to
// DefWindowProc. After WM_NCDESTROY the object lets go of the window
// (m_hWnd becomes null) and OnFinalMessage runs; the object may be
// destroyed from there.
//
// Destroying the object while its window exists detaches the window from
// the object first, so no message reaches a dead object; the window is then
// destroyed (on its own thread) or, from another thread, asked to close.
//
// Thread safety: the window belongs to the thread that created it; m_hWnd is
// atomic so other threads may read it to post messages.
#pragma once

#include "comlib/MessageMap.h"

#include <atomic>
#include <string>

namespace ce {

class CEAPI WindowImpl : public MessageMap {
public:
    WindowImpl() = default;
    WindowImpl(const WindowImpl&) = delete;
    WindowImpl& operator=(const WindowImpl&) = delete;
    virtual ~WindowImpl();

    // Makes the window; null when the class cannot be registered, the window
    // cannot be made, or this object already has a window.
    HWND Create(HWND parent, const RECT& rect, LPCWSTR windowName = nullptr, DWORD style = 0, DWORD exStyle = 0,
        UINT_PTR id = 0);
    BOOL DestroyWindow();

    // The name of the window class of this C++ class.
    virtual std::u16string WindowClassName() const;
    // Runs after the window received WM_NCDESTROY and m_hWnd was cleared.
    virtual void OnFinalMessage(HWND hWnd);

    // The default procedure for a message the map did not take.
    LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam);

    // The object bound to a window made by Create, or null.
    static WindowImpl* FromHandle(HWND hWnd);

    std::atomic<HWND> m_hWnd { nullptr };

private:
    static LRESULT WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
};

} // namespace ce
