/*
 * Ties a C++ object to a window through a window property. Create passes the object as the
 * creation parameter, and WindowProc binds it on WM_NCCREATE, looks it up for each later message
 * and unbinds it on WM_NCDESTROY. The property and m_hWnd are set and cleared together, and
 * whichever side dies first, object or window, cuts the link.
 */
#include "comlib/Window.h"

#include "kernel/Kernel.h"

#include <typeinfo>

namespace ce {

namespace {

// The window property that points back to the object. A property rather
// than GWL_USERDATA, so the control's own code keeps the user data free.
constexpr const char16_t* kObjectProperty = u"ce.WindowImpl";

} // namespace

WindowImpl::~WindowImpl()
{
    HWND hWnd = m_hWnd.exchange(nullptr);
    if (!hWnd || !IsWindow(hWnd))
        return;
    // Detach first: the messages of the destruction must not reach this
    // half-destroyed object.
    RemoveProp(hWnd, kObjectProperty);
    // DestroyWindow works only on the thread that owns the window. Elsewhere WM_CLOSE is posted,
    // and with the property gone the default procedure handles it by destroying the window.
    if (GetWindowThreadProcessId(hWnd, nullptr) == GetCurrentThreadId())
        ::DestroyWindow(hWnd);
    else
        PostMessage(hWnd, WM_CLOSE, 0, 0);
}

std::u16string WindowImpl::WindowClassName() const
{
    std::u16string name = u"ceWindow.";
    // typeid sees the dynamic type, so each derived class gets its own window class. The unsigned
    // cast keeps bytes above 127 from being sign-extended.
    for (const char* p = typeid(*this).name(); *p; ++p)
        name.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    return name;
}

void WindowImpl::OnFinalMessage(HWND) { }

HWND WindowImpl::Create(HWND parent, const RECT& rect, LPCWSTR windowName, DWORD style, DWORD exStyle, UINT_PTR id)
{
    if (m_hWnd.load())
        return nullptr;
    std::u16string className = WindowClassName();
    WNDCLASS existing {};
    if (!GetClassInfo(nullptr, className.c_str(), &existing)) {
        WNDCLASS wc {};
        wc.lpfnWndProc = &WindowImpl::WindowProc;
        wc.lpszClassName = className.c_str();
        // An existing class is tolerated, as another thread may register it between the lookup and
        // this call.
        if (!RegisterClass(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return nullptr;
    } else if (existing.lpfnWndProc != &WindowImpl::WindowProc) {
        // A class with another window procedure would never bind the object, so it is refused.
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return nullptr;
    }
    // The rectangle becomes position and size: { 10, 10, 210, 40 } gives a 200 by 30 window at
    // (10, 10). m_hWnd is already set by WindowProc when this returns.
    HWND hWnd = CreateWindowEx(exStyle, className.c_str(), windowName ? windowName : u"", style, rect.left,
        rect.top, rect.right - rect.left, rect.bottom - rect.top, parent, reinterpret_cast<HMENU>(id), nullptr, this);
    return hWnd;
}

BOOL WindowImpl::DestroyWindow()
{
    HWND hWnd = m_hWnd.load();
    if (!hWnd)
        return FALSE;
    return ::DestroyWindow(hWnd);
}

LRESULT WindowImpl::DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    return ::DefWindowProc(m_hWnd.load(), uMsg, wParam, lParam);
}

WindowImpl* WindowImpl::FromHandle(HWND hWnd)
{
    return static_cast<WindowImpl*>(GetProp(hWnd, kObjectProperty));
}

LRESULT WindowImpl::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_NCCREATE && lParam) {
        auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
        auto* self = static_cast<WindowImpl*>(create->lpCreateParams);
        if (self && !self->m_hWnd.load()) {
            // Returning FALSE from WM_NCCREATE makes the creation fail, so no window lives on
            // without its object.
            if (!SetProp(hWnd, kObjectProperty, self))
                return FALSE;
            self->m_hWnd = hWnd;
        }
    }
    WindowImpl* self = FromHandle(hWnd);
    if (!self)
        return ::DefWindowProc(hWnd, uMsg, wParam, lParam);
    LRESULT result = 0;
    // The map may destroy the object (through OnFinalMessage of a nested
    // destruction), so only the final message touches it afterwards.
    if (!self->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, result, 0))
        result = ::DefWindowProc(hWnd, uMsg, wParam, lParam);
    if (uMsg == WM_NCDESTROY) {
        RemoveProp(hWnd, kObjectProperty);
        HWND expected = hWnd;
        // Clears the handle only if it still names this window. OnFinalMessage comes last because
        // it may delete the object.
        self->m_hWnd.compare_exchange_strong(expected, nullptr);
        self->OnFinalMessage(hWnd);
    }
    return result;
}

} // namespace ce
