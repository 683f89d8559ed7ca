// Per-thread queues: posting, sending across threads, retrieval order and
// filters, the posted-message bound, painting, waiting and timers.
#include "RecordingWindow.h"

#include "kernel/Kernel.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace ce::test;

namespace {

// Drives the user-layer message functions against windows from Make(), whose messages Recording
// logs and whose replies its hook can replace. A typical test posts, sends, invalidates or sets a
// timer, then retrieves with PeekMessage, GetMessage or PumpAll and checks what came out and in
// which order. Queues belong to threads, so a test that leaves a message behind could disturb the
// next one on the same thread; several tests therefore drain theirs at the end. Tests with a
// second thread publish handles and ids through atomics and join before they check results.
class MessageQueue : public UserTest { };

// Retrieves and dispatches what is there now, returning what was seen.
std::vector<MSG> PumpAll()
{
    std::vector<MSG> seen;
    MSG msg;
    // The message is recorded before dispatch, so what a handler or TranslateMessage queues in the
    // meantime shows up in a later pass of the same loop.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        seen.push_back(msg);
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return seen;
}

TEST_F(MessageQueue, PaintComesOnlyWhenNothingElseIsQueuedAndStopsOnceValidated)
{
    // A visible window starts out needing a paint, which stays pending behind the posts below.
    HWND h = Make(nullptr, WS_VISIBLE);
    PostMessage(h, WM_USER + 1, 0, 0);
    PostMessage(h, WM_USER + 2, 0, 0);
    MSG msg;
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    PostMessage(h, WM_USER + 3, 0, 0); // posted later, still before the paint
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 3));
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
    EXPECT_EQ(msg.hwnd, h);
    // Peeking does not remove a paint; only validation does.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
    DispatchMessage(&msg); // DefWindowProc paints and so validates
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(h);
}

TEST_F(MessageQueue, BeginPaintReportsTheInvalidatedAreaAndErasesOnRequest)
{
    HWND h = Make(nullptr, WS_VISIBLE, 0, 0, 100, 100);
    // Uses up the paint left over from creation, so that only the two rectangles below make up the
    // next update area.
    PumpAll();
    PAINTSTRUCT seen {};
    Recording::get().hook = [&](HWND w, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_PAINT) {
            BeginPaint(w, &seen);
            EndPaint(w, &seen);
            return 0;
        }
        return std::nullopt;
    };
    // The reported area is the bounding box of both: left min(10, 30) = 10, top min(10, 5) = 5,
    // right max(20, 40) = 40, bottom max(20, 15) = 20.
    RECT a { 10, 10, 20, 20 }, b { 30, 5, 40, 15 };
    InvalidateRect(h, &a, FALSE);
    // One request with TRUE is enough to have the background erased, although the first asked for
    // none.
    InvalidateRect(h, &b, TRUE);
    RECT update;
    EXPECT_TRUE(GetUpdateRect(h, &update, FALSE));
    Recording::get().take();
    PumpAll();
    EXPECT_EQ(seen.rcPaint.left, 10);
    EXPECT_EQ(seen.rcPaint.top, 5);
    EXPECT_EQ(seen.rcPaint.right, 40);
    EXPECT_EQ(seen.rcPaint.bottom, 20);
    EXPECT_TRUE(seen.fErase); // the class has no brush, so nothing erased it
    EXPECT_EQ(Recording::get().only({ WM_ERASEBKGND }).size(), 1u);
    // BeginPaint validated the window, so no update area remains.
    EXPECT_FALSE(GetUpdateRect(h, &update, FALSE));
    DestroyWindow(h);
}

TEST_F(MessageQueue, APaintHandlerThatDoesNotValidateDoesNotStallTheLoop)
{
    HWND h = Make(nullptr, WS_VISIBLE);
    int paints = 0;
    bool invalidateAgain = true;
    // The hook answers WM_PAINT without BeginPaint, so nothing in the handler validates the
    // window. One paint comes from creation and one from the InvalidateRect inside the first,
    // which makes two; PumpAll would not return if the unvalidated area kept producing paints.
    Recording::get().hook = [&](HWND w, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_PAINT) {
            ++paints;
            if (invalidateAgain) {
                // Cleared first so that the second paint does not ask for a third.
                invalidateAgain = false;
                InvalidateRect(w, nullptr, FALSE); // asks for one more paint
            }
            return 0;
        }
        return std::nullopt;
    };
    PumpAll();
    EXPECT_EQ(paints, 2);
    DestroyWindow(h);
}

TEST_F(MessageQueue, HiddenWindowsAreNotPaintedUntilShown)
{
    HWND form = Make(nullptr, 0);
    // The child has WS_VISIBLE itself but sits in a hidden parent, which is enough to hold back
    // its paint.
    HWND child = Make(form, WS_VISIBLE);
    InvalidateRect(child, nullptr, TRUE);
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
    // The wait has to agree with the peek: a paint that cannot be delivered must not wake it, or a
    // message loop would spin.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    ShowWindow(form, SW_SHOW);
    auto seen = PumpAll();
    std::vector<HWND> painted;
    for (auto& m : seen) {
        if (m.message == WM_PAINT)
            painted.push_back(m.hwnd);
    }
    EXPECT_EQ(painted, (std::vector<HWND> { form, child })); // parents first
    DestroyWindow(form);
}

TEST_F(MessageQueue, UpdateWindowPaintsAtOnce)
{
    HWND h = Make(nullptr, WS_VISIBLE);
    // Drops what creation recorded, so the single WM_PAINT counted below comes from UpdateWindow.
    Recording::get().take();
    UpdateWindow(h);
    EXPECT_EQ(Recording::get().only({ WM_PAINT }).size(), 1u);
    MSG msg;
    // The direct paint also validated the window, so no second one is left for the queue.
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
    DestroyWindow(h);
}

TEST_F(MessageQueue, EightThreadsPostingAtOnceDeliverEverythingInPerThreadOrder)
{
    constexpr int kThreads = 8;
    // Eight threads times 12500 make 100000 posts, far more than the queue holds at once, so
    // posters may have to retry.
    constexpr int kPerThread = 12500;
    HWND h = Make();
    std::atomic<int> refusals { 0 };
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while earlier threads
        // still run.
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // A full queue refuses; the poster waits for the reader to catch up.
                while (!PostMessage(h, WM_USER, static_cast<WPARAM>(t), i)) {
                    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
                    ++refusals;
                    std::this_thread::yield();
                }
            }
        });
    }
    // Holds, for each poster, the lParam expected next. wParam names the poster and lParam counts
    // its posts, so order is checked per thread while the threads may interleave freely.
    std::vector<LPARAM> next(kThreads, 0);
    int received = 0;
    bool ordered = true;
    MSG msg;
    // The count ends the loop; another GetMessage after the last post would block.
    while (received < kThreads * kPerThread && GetMessage(&msg, h, WM_USER, WM_USER) > 0) {
        size_t t = msg.wParam;
        ASSERT_LT(t, static_cast<size_t>(kThreads));
        ordered = ordered && msg.lParam == next[t];
        next[t] = msg.lParam + 1;
        ++received;
    }
    // Joining has to wait until everything is read, since a poster facing a full queue retries
    // until this thread makes room.
    for (auto& p : posters)
        p.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(received, kThreads * kPerThread);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kPerThread);
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(h);
}

TEST_F(MessageQueue, TheBoundRefusesThe10001stPostWithoutLosingQueuedMessages)
{
    HWND h = Make();
    for (int i = 0; i < CE_POSTED_MESSAGE_LIMIT; ++i)
        ASSERT_TRUE(PostMessage(h, WM_USER, 0, i)) << i;
    SetLastError(0);
    // The lParam of -1 would break the ascending count below if the refused post had been queued
    // after all.
    EXPECT_FALSE(PostMessage(h, WM_USER, 0, -1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    EXPECT_FALSE(PostThreadMessage(GetCurrentThreadId(), WM_USER, 0, -1)); // same queue, same bound
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    MSG msg;
    int count = 0;
    bool ordered = true;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ordered = ordered && msg.lParam == count;
        ++count;
    }
    EXPECT_EQ(count, CE_POSTED_MESSAGE_LIMIT);
    EXPECT_TRUE(ordered);
    EXPECT_TRUE(PostMessage(h, WM_USER, 0, 0)); // room again
    DestroyWindow(h);
}

TEST_F(MessageQueue, MessagesPostedToAWindowDestroyedBeforeDispatchAreDropped)
{
    HWND doomed = Make();
    HWND kept = Make();
    // Posts for both windows are interleaved, so dropping those of the destroyed one must pick
    // them out from between the others: three of six remain.
    for (int i = 0; i < 3; ++i) {
        PostMessage(doomed, WM_USER, 0, i);
        PostMessage(kept, WM_USER, 1, i);
    }
    DestroyWindow(doomed);
    Recording::get().take();
    auto seen = PumpAll();
    ASSERT_EQ(seen.size(), 3u);
    for (auto& m : seen)
        EXPECT_EQ(m.hwnd, kept);
    EXPECT_FALSE(PostMessage(doomed, WM_USER, 0, 0));
    // A null window is refused as well; thread messages go through PostThreadMessage.
    EXPECT_FALSE(PostMessage(nullptr, WM_USER, 0, 0));
    DestroyWindow(kept);
}

TEST_F(MessageQueue, PeekFiltersByWindowAndRangeAndCanLeaveMessagesInPlace)
{
    HWND a = Make(), b = Make();
    PostMessage(a, WM_USER + 1, 0, 0);
    PostMessage(b, WM_USER + 2, 0, 0);
    PostMessage(a, WM_USER + 3, 0, 0);
    PostThreadMessage(GetCurrentThreadId(), WM_USER + 4, 0, 0);
    MSG msg;
    // PM_NOREMOVE leaves this message queued, and it is the one retrieved last below.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    ASSERT_TRUE(PeekMessage(&msg, b, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
    // With no window filter the range alone decides: the first message is outside it and is passed
    // over, and of the two inside the older one comes out.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_USER + 3, WM_USER + 4, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 3));
    // A window handle of -1 selects messages that belong to no window, so the post still waiting
    // for the first window is skipped.
    ASSERT_TRUE(PeekMessage(&msg, reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)), 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 4));
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_FALSE(PeekMessage(&msg, b, 0, 0, PM_REMOVE));
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(a);
    DestroyWindow(b);
}

TEST_F(MessageQueue, QuitEndsGetMessageAfterThePostedMessagesWithTheExitCode)
{
    HWND h = Make();
    PostMessage(h, WM_USER, 0, 0);
    // Quit is requested with a post still waiting, which must come out first.
    PostQuitMessage(3);
    MSG msg;
    EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    EXPECT_EQ(GetMessageTime(), static_cast<LONG>(msg.time));
    EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3u);
    // Retrieving WM_QUIT uses it up, so the queue is empty again.
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    // A null MSG pointer gives -1, which is why loops must test for a result above 0 and not just
    // for nonzero.
    EXPECT_EQ(GetMessage(nullptr, nullptr, 0, 0), -1);
    DestroyWindow(h);
}

TEST_F(MessageQueue, WaitTimesOutWithoutMessagesAndWakesOnAPostFromAnotherThread)
{
    HWND h = Make();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT), WAIT_TIMEOUT);
    // Allows 5 ms less than the requested 50 for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));

    std::thread poster([h] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        PostMessage(h, WM_USER, 0, 0);
    });
    // The 20 seconds are only an upper limit; the post is due after about 30 ms.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20000, QS_ALLINPUT), WAIT_OBJECT_0);
    poster.join();
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    // A message already there answers at once; a mask without posts ignores it.
    PostMessage(h, WM_USER, 0, 0);
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_PAINT), WAIT_TIMEOUT);
    PumpAll();
    DestroyWindow(h);
}

DWORD ShortWorker(LPVOID)
{
    // Keeps the thread alive briefly, so the first wait on its handle normally begins before it is
    // signalled.
    Sleep(20);
    return 0;
}

TEST_F(MessageQueue, GetMessageFilteredOnAWindowEndsWhenThatWindowIsDestroyed)
{
    HWND h = Make();
    // WM_CLOSE sent from another thread is handled inside the waiting
    // GetMessage, and its default destroys the window being waited on.
    std::thread closer([h] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SendMessage(h, WM_CLOSE, 0, 0);
    });
    MSG msg;
    // The sent WM_CLOSE is not itself returned. Once the window is gone no message can match the
    // filter, so the call fails with -1 instead of blocking.
    EXPECT_EQ(GetMessage(&msg, h, 0, 0), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    closer.join();
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(MessageQueue, WaitReportsASignalledHandleBeforeTheMessageIndex)
{
    HANDLE thread = CreateThread(nullptr, 0, ShortWorker, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // With one handle, WAIT_OBJECT_0 means the thread ended; a message would give WAIT_OBJECT_0 +
    // 1.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &thread, FALSE, 20000, QS_ALLINPUT), WAIT_OBJECT_0);
    PostQuitMessage(0);
    // The handle stays signalled after the thread ends, so now both it and the quit are ready, and
    // the handle wins.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &thread, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    CloseHandle(thread);
    HANDLE none = nullptr;
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &none, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
    // Takes the pending quit out, which would otherwise end the message loop of a later test on
    // this thread.
    PumpAll();
}

TEST_F(MessageQueue, SendFromAnotherThreadRunsOnTheOwnerAndMaySendBack)
{
    DWORD owner = GetCurrentThreadId();
    HWND mine = Make();
    std::atomic<HWND> theirs { nullptr };
    std::atomic<DWORD> ranOn { 0 };
    // Runs on both threads, hence the atomics. For wp = 4 the sender's window answers 4 * 10 = 40
    // and the outer reply adds 1, giving 41.
    Recording::get().hook = [&](HWND w, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_USER && w == mine) {
            ranOn = GetCurrentThreadId();
            // The sender is waiting; it still answers what is sent to it.
            return SendMessage(theirs, WM_USER + 1, wp, 0) + 1;
        }
        if (m == WM_USER + 1)
            return static_cast<LRESULT>(wp * 10);
        return std::nullopt;
    };
    std::atomic<LRESULT> result { 0 };
    std::atomic<bool> finished { false };
    std::thread sender([&] {
        // Must be set before the send, because the hook on the other thread sends back to this
        // window.
        theirs = Make();
        result = SendMessage(mine, WM_USER, 4, 0);
        DestroyWindow(theirs);
        finished = true;
    });
    MSG msg;
    // Setting the flag posts no message, so the wait is limited to 10 ms to look at it again.
    while (!finished) {
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT) == WAIT_OBJECT_0)
            PumpAll();
    }
    sender.join();
    EXPECT_EQ(ranOn.load(), owner);
    EXPECT_EQ(result.load(), 41);
    // Sent messages go straight to the window procedure and leave nothing to retrieve.
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(mine);
}

TEST_F(MessageQueue, SendToAThreadThatEndsWithoutPumpingReturnsInsteadOfHanging)
{
    std::atomic<HWND> theirs { nullptr };
    std::atomic<bool> go { false };
    std::thread owner([&] {
        theirs = Make();
        while (!go)
            std::this_thread::yield();
        // Gives the sender time to be waiting already when this thread ends without having pumped.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    });
    while (!theirs)
        std::this_thread::yield();
    Recording::get().take();
    go = true;
    // The owner ends without handling the message, so the result is 0, and the record below shows
    // that the window procedure did not run.
    EXPECT_EQ(SendMessage(theirs, WM_USER, 0, 0), 0);
    owner.join();
    EXPECT_TRUE(Recording::get().only({ WM_USER }).empty());
    EXPECT_FALSE(IsWindow(theirs));
}

TEST_F(MessageQueue, ThreadMessagesReachAWorkerLoopThatEndsOnQuit)
{
    std::atomic<DWORD> workerId { 0 };
    std::atomic<int> sum { 0 };
    std::atomic<int> exitCode { -1 };
    std::thread worker([&] {
        MSG msg;
        PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE); // makes the queue
        // Published only after the queue exists, since a nonzero id is the signal for the main
        // thread to start posting.
        workerId = GetCurrentThreadId();
        BOOL r;
        while ((r = GetMessage(&msg, nullptr, 0, 0)) > 0) {
            EXPECT_EQ(msg.hwnd, nullptr);
            if (msg.message == WM_USER)
                sum += static_cast<int>(msg.wParam);
            if (msg.message == WM_USER + 1)
                PostQuitMessage(static_cast<int>(msg.wParam));
        }
        // GetMessage returned 0 for WM_QUIT, whose wParam carries the exit code, here the 7 from
        // the message that asked for the end.
        exitCode = static_cast<int>(msg.wParam);
    });
    while (workerId == 0)
        std::this_thread::yield();
    // The values 1 to 10 add up to the 55 expected below.
    for (int i = 1; i <= 10; ++i)
        EXPECT_TRUE(PostThreadMessage(workerId, WM_USER, static_cast<WPARAM>(i), 0));
    EXPECT_TRUE(PostThreadMessage(workerId, WM_USER + 1, 7, 0));
    worker.join();
    EXPECT_EQ(sum.load(), 55);
    EXPECT_EQ(exitCode.load(), 7);
    EXPECT_FALSE(PostThreadMessage(workerId, WM_USER, 0, 0)); // the thread is gone
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST_F(MessageQueue, KeyDownOfACharacterKeyIsFollowedByItsCharacter)
{
    struct Case {
        WPARAM key;
        bool shift;
        WPARAM character;
    };
    const Case cases[] = {
        { 'A', false, 'a' }, { 'A', true, 'A' }, { '3', false, '3' }, { VK_SPACE, false, ' ' },
        { VK_RETURN, false, '\r' }, { VK_ESCAPE, false, 0x1B },
    };
    HWND h = Make();
    for (const auto& c : cases) {
        // Set anew for each row; the last row has no shift, so the key is up again afterwards.
        CeSetKeyState(VK_SHIFT, c.shift);
        PostMessage(h, WM_KEYDOWN, c.key, 1);
        // Already queued when the key is translated, yet WM_CHAR must overtake it: key down,
        // character, then this one, three in all.
        PostMessage(h, WM_USER, 0, 0);
        auto seen = PumpAll();
        ASSERT_EQ(seen.size(), 3u) << c.key;
        EXPECT_EQ(seen[1].message, static_cast<UINT>(WM_CHAR)) << c.key;
        EXPECT_EQ(seen[1].wParam, c.character) << c.key;
        EXPECT_EQ(seen[2].message, static_cast<UINT>(WM_USER));
    }
    PostMessage(h, WM_KEYDOWN, VK_F1, 0);
    EXPECT_EQ(PumpAll().size(), 1u); // no character for a function key
    DestroyWindow(h);
}

TEST_F(MessageQueue, TimersRepeatUntilKilledAndDieWithTheirWindow)
{
    HWND h = Make();
    // Without a procedure the timer arrives as WM_TIMER for the window, with the id 5 in wParam.
    ASSERT_NE(SetTimer(h, 5, 10, nullptr), 0u);
    MSG msg;
    // Two ticks from one SetTimer show that it repeats.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
        EXPECT_EQ(msg.hwnd, h);
        EXPECT_EQ(msg.wParam, 5u);
    }
    EXPECT_TRUE(KillTimer(h, 5));
    EXPECT_FALSE(KillTimer(h, 5));
    // 40 ms span four periods, so a timer still running, or a tick left in the queue, would end
    // the wait early.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 40, QS_ALLINPUT), WAIT_TIMEOUT);

    SetTimer(h, 6, 10, nullptr);
    DestroyWindow(h);
    // No KillTimer was called here; destroying the window alone must stop the timer.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 40, QS_ALLINPUT), WAIT_TIMEOUT);
}

// A timer procedure is a plain function that cannot capture, so it counts in a global, which the
// test resets first.
int g_timerCalls = 0;
void CountingTimer(HWND, UINT message, UINT_PTR, DWORD)
{
    if (message == WM_TIMER)
        ++g_timerCalls;
}

TEST_F(MessageQueue, ThreadTimerCallsItsProcedureThroughDispatch)
{
    g_timerCalls = 0;
    // With no window the passed id is not used; the returned one identifies the timer and is
    // needed to kill it.
    UINT_PTR id = SetTimer(nullptr, 0, 10, CountingTimer);
    ASSERT_NE(id, 0u);
    MSG msg;
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    // There is no window to receive it, so dispatching has to call the procedure itself.
    DispatchMessage(&msg);
    EXPECT_EQ(g_timerCalls, 1);
    KillTimer(nullptr, id);
    // A forged procedure in a timer message is not called.
    MSG forged = msg;
    // The rest stays a copy of a real timer message; only the procedure in lParam differs from the
    // one registered, and the count must stay at 1.
    forged.lParam = 0x1234;
    DispatchMessage(&forged);
    EXPECT_EQ(g_timerCalls, 1);
}

} // namespace
