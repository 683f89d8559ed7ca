// A parent window that writes down what its children send it, and helpers
// to build bars in tests.
#pragma once

#include "commctrl/CommCtrl.h"
#include "commctrl/Introspect.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace commctrl_test {

// Records what a parent window hears from the bars inside it, so that tests can compare it with a
// list. Proc finds its object through the pointer in the window's user data, copies a message into
// a Heard entry and appends it to a shared list. Tests empty that list raw with take(), or through
// actions(), which drops custom draw and shortens the rest to Expect values. The button helpers
// fill and measure a bar with ordinary toolbar messages.
struct Heard {
    UINT message { 0 };
    WPARAM wParam { 0 };
    LPARAM lParam { 0 };
    // WM_NOTIFY
    UINT code { 0 };
    HWND from { nullptr };
    UINT_PTR idFrom { 0 };
    DWORD_PTR item { 0 };
    DWORD stage { 0 };
    // WM_HELP
    int helpControl { 0 };
};

// Shorthand for comparing what was heard.
struct Expect {
    UINT message;
    UINT codeOrId; // WM_NOTIFY: the code; WM_COMMAND: wParam; others: 0
    DWORD_PTR item; // WM_NOTIFY: dwItemSpec; WM_COMMAND: lParam as bar (1) or 0
};

class RecordingParent {
public:
    RecordingParent(int width = 320, int height = 240)
    {
        // The static runs the registration once per process, at the first construction.
        // Registering the same class name again would fail, so later parents reuse the stored
        // result.
        static bool registered = [] {
            WNDCLASS wc {};
            wc.lpfnWndProc = Proc;
            wc.lpszClassName = u"CommCtrlTestParent";
            wc.cbWndExtra = sizeof(LONG_PTR);
            return RegisterClass(&wc) != 0;
        }();
        EXPECT_TRUE(registered);
        window = CreateWindowEx(0, u"CommCtrlTestParent", u"parent", WS_VISIBLE, 0, 0, width, height, nullptr,
                                nullptr, nullptr, nullptr);
        // Messages sent during CreateWindowEx arrive before this pointer is set. Proc then finds
        // null and hands them to DefWindowProc, so they are not recorded.
        SetWindowLong(window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(this));
        INITCOMMONCONTROLSEX icc { sizeof(icc), ICC_BAR_CLASSES };
        EXPECT_TRUE(InitCommonControlsEx(&icc));
    }
    ~RecordingParent()
    {
        // A test may have destroyed the window already. Destroying it in the destructor's body,
        // while the members still exist, lets Proc go on writing to the list.
        if (IsWindow(window))
            DestroyWindow(window);
        Pump();
    }
    RecordingParent(const RecordingParent&) = delete;
    RecordingParent& operator=(const RecordingParent&) = delete;

    // Dispatches until the queue (paint included) is empty.
    static void Pump()
    {
        MSG msg;
        // The limit of 1000 messages ends the loop even when handling one message keeps producing
        // another.
        for (int guard = 0; guard < 1000 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++guard) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }

    HWND window { nullptr };
    std::vector<Heard> heard;
    // Answers to NM_CUSTOMDRAW; may act on the bar.
    std::function<LRESULT(const NMCUSTOMDRAW&)> onCustomDraw;

    std::vector<Heard> take()
    {
        std::vector<Heard> out;
        out.swap(heard);
        return out;
    }

    // What was heard apart from custom draw, as (message, code or id, item).
    std::vector<Expect> actions()
    {
        std::vector<Expect> out;
        for (const Heard& h : take()) {
            if (h.message == WM_NOTIFY && h.code == NM_CUSTOMDRAW)
                continue;
            if (h.message == WM_NOTIFY)
                out.push_back({ h.message, h.code, h.item });
            else if (h.message == WM_COMMAND)
                out.push_back({ h.message, static_cast<UINT>(h.wParam), h.lParam ? 1u : 0u });
            else
                out.push_back({ h.message, 0, 0 });
        }
        return out;
    }

private:
    static LRESULT Proc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<RecordingParent*>(GetWindowLong(hWnd, GWL_USERDATA));
        if (!self)
            return DefWindowProc(hWnd, message, wParam, lParam);
        Heard h;
        h.message = message;
        h.wParam = wParam;
        h.lParam = lParam;
        switch (message) {
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<const NMHDR*>(lParam);
            h.code = header->code;
            h.from = header->hwndFrom;
            h.idFrom = header->idFrom;
            // These codes come with an NMMOUSE behind the header. For other codes outside custom
            // draw the item stays 0.
            if (h.code == NM_CLICK || h.code == NM_DBLCLK)
                h.item = reinterpret_cast<const NMMOUSE*>(lParam)->dwItemSpec;
            LRESULT answer = 0;
            if (h.code == NM_CUSTOMDRAW) {
                auto* draw = reinterpret_cast<const NMCUSTOMDRAW*>(lParam);
                h.stage = draw->dwDrawStage;
                h.item = draw->dwItemSpec;
                // Recorded before the callback runs, so whatever the callback makes the bar send
                // is listed after this entry.
                self->heard.push_back(h);
                if (self->onCustomDraw)
                    answer = self->onCustomDraw(*draw);
                return answer;
            }
            self->heard.push_back(h);
            return 0;
        }
        case WM_HELP:
            h.helpControl = reinterpret_cast<const HELPINFO*>(lParam)->iCtrlId;
            self->heard.push_back(h);
            return 1;
        case WM_COMMAND:
        // Recorded and stopped here, because DefWindowProc would answer WM_CLOSE by destroying the
        // window under the test.
        case WM_CLOSE:
            self->heard.push_back(h);
            return 0;
        default:
            return DefWindowProc(hWnd, message, wParam, lParam);
        }
    }
};

inline bool operator==(const Expect& a, const Expect& b)
{
    return a.message == b.message && a.codeOrId == b.codeOrId && a.item == b.item;
}

inline void PrintTo(const Expect& e, std::ostream* os)
{
    *os << "{msg 0x" << std::hex << e.message << ", 0x" << e.codeOrId << ", " << std::dec
        << static_cast<long long>(e.item) << "}";
}

inline TBBUTTON Button(int id, BYTE state = TBSTATE_ENABLED, BYTE style = TBSTYLE_BUTTON, int image = -1)
{
    TBBUTTON b {};
    b.iBitmap = image;
    b.idCommand = id;
    b.fsState = state;
    b.fsStyle = style;
    return b;
}

inline void Insert(HWND bar, const std::vector<TBBUTTON>& buttons)
{
    for (const TBBUTTON& b : buttons) {
        // The current count is the index after the last button, so the buttons are appended in the
        // vector's order.
        LRESULT count = SendMessage(bar, TB_BUTTONCOUNT, 0, 0);
        ASSERT_TRUE(SendMessage(bar, TB_INSERTBUTTON, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(&b)));
    }
}

inline RECT RectOf(HWND bar, int id)
{
    // The -1 values show when the message wrote no rectangle, since a real one may well start at
    // 0.
    RECT r { -1, -1, -1, -1 };
    SendMessage(bar, TB_GETRECT, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&r));
    return r;
}

} // namespace commctrl_test
