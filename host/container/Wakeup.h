// Waking the script's thread for what its message queue cannot see: a
// descriptor that became readable (the console, a socket) or a request from
// a signal handler (Ctrl-C). One thread waits for them all in poll and
// posts WM_NULL to the script's thread (Container().thread), so the thread
// waits for its messages and its descriptors together, in one
// MsgWaitForMultipleObjects, and costs nothing while nothing happens.
//
//     WakeOnReadable(STDIN_FILENO);          // once; armed again after each wake
//     while (!Readable(STDIN_FILENO))
//         MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
//
// Thread safety: any thread; WakeNow is async-signal-safe. The thread runs
// detached until the process ends (it holds nothing that needs closing).
#pragma once

namespace ce::host {

// Posts WM_NULL to the script's thread once fd is readable, has hung up or
// failed; then waits for fd again only after the next WakeOnReadable.
void WakeOnReadable(int fd);
// Stops waiting for fd.
void StopWaking(int fd);
// Makes the pipes WakeNow writes to; before a signal handler may call it.
void PrepareWakeups();
// Posts WM_NULL to the script's thread soon and ends SleepUnlessWoken;
// async-signal-safe (nothing happens before PrepareWakeups).
void WakeNow();
// Whether fd is readable now (or has hung up), without waiting.
bool Readable(int fd);

// Sleeps ms (any number) without touching the message queue, unless WakeNow
// comes first (or came since the last DrainWakeups): true when woken.
bool SleepUnlessWoken(double ms);
// Forgets the WakeNow calls so far, for SleepUnlessWoken.
void DrainWakeups();

} // namespace ce::host
