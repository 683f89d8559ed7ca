// The form window and its list of controls.
#include "container/Container.h"

#include "container/EmbeddedControl.h"
#include "container/Events.h"

#include <algorithm>

namespace ce::host {

namespace {

constexpr char16_t kFormClass[] = u"CtlHostForm";
constexpr int kFormWidth = 800;
constexpr int kFormHeight = 600;

HWND g_form = nullptr;
// Nothing sets it back to false, so it stays true even for a form made later.
bool g_closed = false;

LRESULT FormProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_CLOSE) {
        // The script decides when the form goes; it only learns of the request.
        g_closed = true;
        // Returning without DefWindowProc keeps the window, as the default handling of WM_CLOSE
        // would destroy it.
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

} // namespace

ContainerState& Container()
{
    static ContainerState state;
    return state;
}

HWND Form()
{
    // A handle whose window has been destroyed is not reused: a new form is made.
    if (g_form && IsWindow(g_form))
        return g_form;
    WNDCLASS wc {};
    wc.lpfnWndProc = FormProc;
    wc.lpszClassName = kFormClass;
    RegisterClass(&wc);
    g_form = CreateWindowEx(0, kFormClass, u"ctlhost", WS_OVERLAPPED | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
        kFormWidth, kFormHeight, nullptr, nullptr, nullptr, nullptr);
    return g_form;
}

HWND ExistingForm()
{
    return g_form;
}

bool FormClosed()
{
    return g_closed;
}

void ReleaseSite(EmbeddedControl* site)
{
    site->Release();
}

void DestroyControl(EmbeddedControl* site)
{
    auto& list = Container().controls;
    auto it = std::find(list.begin(), list.end(), site);
    site->Destroy();
    // The list holds a reference, dropped together with the entry; a site that was not listed is
    // destroyed but not released here.
    if (it != list.end()) {
        list.erase(it);
        site->Release();
    }
}

void DestroyAllControls()
{
    // Takes the last site each time; DestroyControl removes it from the list, which ends the loop.
    while (!Container().controls.empty()) {
        EmbeddedControl* site = Container().controls.back();
        if (IUnknown* control = site->Control()) {
            IUnknown* identity = nullptr;
            if (SUCCEEDED(control->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) {
                // Released at once because the pointer serves DisconnectAll just to recognise this
                // object's connections, which go before its site is destroyed.
                identity->Release();
                DisconnectAll(identity);
            }
        }
        DestroyControl(site);
    }
}

void DestroyForm()
{
    if (g_form && IsWindow(g_form))
        DestroyWindow(g_form);
    g_form = nullptr;
}

} // namespace ce::host
