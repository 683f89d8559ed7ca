/*
 * Wraps the thread's message queue for a polling loop: take one message, ask whether another
 * waits, or sleep until one comes or the time is up.
 */
#include "container/Loop.h"

#include "kernel/Kernel.h"
#include "user/User.h"

#include <algorithm>
#include <chrono>

namespace ce::host {

double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

bool DispatchOne()
{
    MSG msg {};
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        return false;
    // Taken off the queue and counted as handled, but not dispatched.
    if (msg.message == WM_QUIT)
        return true;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
    return true;
}

bool MessageWaiting()
{
    MSG msg {};
    while (PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        if (msg.message != WM_NULL || msg.hwnd)
            return true;
        PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE);
    }
    return false;
}

void WaitForMessage(double ms)
{
    if (ms <= 0)
        return;
    // The lower bound turns 0.4 ms into 1, where the cast alone would give 0 and no wait.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::clamp(ms, 1.0, 86400000.0)), QS_ALLINPUT);
}

} // namespace ce::host
