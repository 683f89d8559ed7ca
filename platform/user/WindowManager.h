// The window manager's C++ side for other platform pieces: window classes
// whose windows are C++ objects, and a C++ slot on every window.
//
//     class ToolbarWindow : public ce::WindowObject {
//         LRESULT handleMessage(HWND w, UINT m, WPARAM wp, LPARAM lp) override { ... }
//     };
//     WNDCLASS wc {};
//     wc.lpszClassName = u"ToolbarWindow32";
//     wc.cbWndExtra = sizeof(LONG_PTR);
//     ce::RegisterWindowObjectClass(wc, [](HWND, const CREATESTRUCT&) {
//         return std::make_shared<ToolbarWindow>();
//     });
//     ...
//     auto toolbar = ce::GetWindowObjectAs<ToolbarWindow>(hwnd);
//
// Such a class is an ordinary window class: its windows take GWL_USERDATA,
// cbWndExtra bytes and subclassing through GWL_WNDPROC like any other; the
// procedure GetWindowLong reports for them forwards to the object.
//
// Thread safety: as User.h. A window's object is released after the window
// received WM_NCDESTROY, or later when a call into it is still running.
#pragma once

#include "user/User.h"

#include <functional>
#include <memory>

namespace ce {

// The C++ object behind a window. The default handler is DefWindowProc.
class CEAPI WindowObject {
public:
    virtual ~WindowObject();
    virtual LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

// Makes the object of a new window when it receives WM_NCCREATE; a null
// result fails the creation.
using WindowObjectFactory = std::function<std::shared_ptr<WindowObject>(HWND window, const CREATESTRUCT& create)>;

// Registers a class whose windows are objects made by factory. The class
// description's lpfnWndProc is ignored. Errors as RegisterClass.
CEAPI ATOM RegisterWindowObjectClass(const WNDCLASS& description, WindowObjectFactory factory);

// The object slot of any window. Setting it on a dead window fails (false,
// ERROR_INVALID_WINDOW_HANDLE); the slot of a dead window reads null.
CEAPI bool SetWindowObject(HWND window, std::shared_ptr<WindowObject> object);
CEAPI std::shared_ptr<WindowObject> GetWindowObject(HWND window);

template <class T>
std::shared_ptr<T> GetWindowObjectAs(HWND window)
{
    return std::dynamic_pointer_cast<T>(GetWindowObject(window));
}

} // namespace ce
