// The form thread's message loop, as the script's host.pump and host.wait
// drive it.
//
// Thread safety: the script's thread (its message queue).
#pragma once

namespace ce::host {

// A steady clock in milliseconds.
double NowMs();
// Dispatches one waiting message; false when the queue is empty.
bool DispatchOne();
// Whether a message waits for the thread. The wake-ups at the head of the
// queue (WM_NULL posted to the thread, as container/Wakeup.h posts for a
// descriptor that became readable) carry nothing and are taken away first.
bool MessageWaiting();
// Waits for a new message for at most ms (at most a day at a time, so that
// the count of milliseconds always fits the platform's DWORD).
void WaitForMessage(double ms);

} // namespace ce::host
