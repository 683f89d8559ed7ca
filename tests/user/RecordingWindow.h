// A window class for tests that records every message its windows receive
// and lets a test take over individual messages.
#pragma once

#include "user/User.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace ce::test {

struct Received {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

inline constexpr const WCHAR* kRecordingClass = u"RecordingWindow";

// Returns a result to answer the message, or nothing to let DefWindowProc.
using MessageHook = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

struct Recording {
    std::mutex lock;
    std::vector<Received> log;
    MessageHook hook;

    static Recording& get()
    {
        static Recording recording;
        return recording;
    }

    std::vector<Received> take()
    {
        std::lock_guard guard(lock);
        std::vector<Received> copy;
        copy.swap(log);
        return copy;
    }

    // The messages of one kind, or of a set of kinds, in arrival order.
    std::vector<Received> only(std::initializer_list<UINT> messages)
    {
        std::lock_guard guard(lock);
        std::vector<Received> out;
        for (auto& r : log) {
            for (UINT m : messages) {
                if (r.message == m)
                    out.push_back(r);
            }
        }
        return out;
    }
};

inline LRESULT RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    Recording& rec = Recording::get();
    MessageHook hook;
    {
        std::lock_guard guard(rec.lock);
        rec.log.push_back(Received { h, m, w, l });
        hook = rec.hook;
    }
    if (hook) {
        if (auto result = hook(h, m, w, l))
            return *result;
    }
    return DefWindowProc(h, m, w, l);
}

// Registers the class once per process, checks that every test leaves no
// window behind and resets the shared recording between tests.
class UserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASS wc {};
        if (!GetClassInfo(nullptr, kRecordingClass, &wc)) {
            wc.lpfnWndProc = RecordingProc;
            wc.cbWndExtra = 16;
            wc.lpszClassName = kRecordingClass;
            ASSERT_NE(RegisterClass(&wc), 0);
        }
        Recording::get().take();
        Recording::get().hook = nullptr;
        CeResetKeyState();
        Drain();
        m_windowsAtStart = CeWindowCount();
    }

    void TearDown() override
    {
        Recording::get().hook = nullptr;
        EXPECT_EQ(CeWindowCount(), m_windowsAtStart) << "a test left windows behind";
        Drain();
    }

    static HWND Make(HWND parent = nullptr, DWORD style = 0, int x = 0, int y = 0, int w = 100, int h = 50,
                     int id = 0)
    {
        if (parent)
            style |= WS_CHILD;
        return CreateWindowEx(0, kRecordingClass, u"", style, x, y, w, h, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }

    // Empties this thread's queue without dispatching.
    static void Drain()
    {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_PAINT)
                ValidateRect(msg.hwnd, nullptr);
        }
    }

    LONG m_windowsAtStart { 0 };
};

} // namespace ce::test
