// Internal state of the window manager, shared by its source files.
//
// One lock (WindowSystem::lock) guards the window table, the tree, every
// field of every window record, the class table and each queue's focus,
// capture and active window. Each message queue has its own mutex for its
// messages and timers. The order is the system lock before a queue's mutex;
// no lock is held while a window procedure runs.
#pragma once

#include "kernel/Kernel.h"
#include "user/WindowManager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ce::user {

using Clock = std::chrono::steady_clock;

struct WindowClass {
    WNDCLASS info {};
    std::u16string name;
    ATOM atom { 0 };
    WindowObjectFactory factory;
    int liveWindows { 0 };
};

struct MessageQueue;

struct WindowRecord {
    enum class Stage { Creating, Live, Destroying, Gone };

    HWND handle { nullptr };
    DWORD threadId { 0 };
    std::shared_ptr<MessageQueue> queue;
    std::shared_ptr<WindowClass> windowClass;
    WNDPROC proc { nullptr };
    std::weak_ptr<WindowRecord> parent;
    bool linked { false };
    std::vector<std::shared_ptr<WindowRecord>> children;
    DWORD style { 0 };
    DWORD exStyle { 0 };
    LONG_PTR id { 0 };
    LONG_PTR userData { 0 };
    HINSTANCE instance { nullptr };
    std::vector<BYTE> extra;
    std::u16string text;
    // Relative to the parent's client area for WS_CHILD windows, else in
    // screen (form) coordinates.
    RECT rect {};
    bool updatePending { false };
    bool erasePending { false };
    RECT update {};
    uint64_t updateSerial { 0 }; // counts invalidations
    std::shared_ptr<WindowObject> object;
    struct Property {
        std::u16string name; // empty for a numbered name
        ATOM atom { 0 };
        HANDLE data { nullptr };
    };
    std::vector<Property> properties;
    Stage stage { Stage::Creating };
};

struct SentMessage {
    HWND hwnd { nullptr };
    UINT message { 0 };
    WPARAM wParam { 0 };
    LPARAM lParam { 0 };
    LRESULT result { 0 };
    bool done { false }; // guarded by the sender queue's mutex
    std::shared_ptr<MessageQueue> sender;
};

struct Timer {
    HWND hwnd { nullptr };
    UINT_PTR id { 0 };
    UINT interval { 0 };
    TIMERPROC proc { nullptr };
    Clock::time_point due {};
};

struct MessageQueue {
    DWORD threadId { 0 };

    // Guarded by mutex.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<Timer> timers;
    UINT_PTR nextTimerId { 1 };
    bool quit { false };
    int quitCode { 0 };
    bool dead { false };
    // Bumped on every change a waiting thread must see; written with mutex
    // held, read without it by an owner that waits for a cued post.
    std::atomic<uint64_t> events { 0 };
    // Devices whose input this queue's posts follow (see WaitForChange).
    struct CueLink {
        std::weak_ptr<ce::InputCue> cue;
        // Input came and no post followed it: not watched until the next
        // post that follows the device's input.
        bool muted { false };
    };
    std::vector<CueLink> cues;
    // The owner sleeps in poll on the cues instead of on `wake`, from when
    // it sets pollingFd (a watched cue's signal descriptor, which it keeps
    // open while it may be written) with mutex held; a poster writes it as
    // well, with mutex held. The owner clears it as it wakes.
    std::atomic<int> pollingFd { -1 };

    // Guarded by the system lock.
    HWND focus { nullptr };
    HWND active { nullptr };
    HWND capture { nullptr };
    int paintCount { 0 }; // windows of this queue with a pending update

    // Bumps the event count and wakes the owner; call with mutex held.
    void signal()
    {
        bump();
        wakeOwner();
    }
    // The two halves of signal for a poster that wakes the owner only after
    // releasing the mutex, so that the woken thread does not at once block
    // on the mutex its waker still holds: bump with mutex held, then wake.
    void bump();
    void wakeOwner() { wake.notify_all(); }
    // A poster, with mutex held: the message follows the device input that
    // woke the posting thread, if any, so the owner watches that device.
    void linkCue();

};

// The owner's wait for a change of its queue, with mutex held (released
// while it sleeps): until `until` (max: no limit), a signal, or a cued
// device's input followed by a post.
void WaitForChange(MessageQueue& queue, std::unique_lock<std::mutex>& lock, Clock::time_point until);

class WindowSystem {
public:
    std::mutex lock;

    std::shared_ptr<WindowRecord> find(HWND h) const;
    HWND insert(const std::shared_ptr<WindowRecord>& record);
    void remove(HWND h);
    std::vector<std::shared_ptr<WindowRecord>> all() const;
    LONG liveCount() const { return m_live; }

    std::shared_ptr<WindowClass> findClass(LPCWSTR nameOrAtom) const;

    std::vector<std::shared_ptr<WindowRecord>> topLevel;
    std::vector<std::shared_ptr<WindowClass>> classes;
    ATOM nextAtom { 0xC000 };
    std::unordered_map<DWORD, std::weak_ptr<MessageQueue>> queues;

private:
    struct Slot {
        std::shared_ptr<WindowRecord> record;
        uint32_t generation { 1 };
    };
    std::vector<Slot> m_slots;
    std::vector<uint32_t> m_free;
    LONG m_live { 0 };
};

// The one window system; null once the process is tearing it down.
WindowSystem* System();
// The calling thread's queue, made on first use; null after teardown.
std::shared_ptr<MessageQueue> CurrentQueue();

// Looks a window up (taking the system lock); sets
// ERROR_INVALID_WINDOW_HANDLE and returns null for a dead or forged handle.
std::shared_ptr<WindowRecord> FindWindowRecord(HWND h);

// Calls the window's current procedure on this thread, keeping the record
// alive for the call.
LRESULT CallCurrentProc(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wParam, LPARAM lParam);
// SendMessage for a known record.
LRESULT SendTo(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wParam, LPARAM lParam);

// Handles one (or every) message other threads sent to this thread.
bool ProcessOneSentMessage(MessageQueue& queue);
void ProcessSentMessages(MessageQueue& queue);
// True while this thread runs a procedure for another thread's SendMessage.
bool InSentMessage();

// Posts to a record's queue. With front, the message is read next.
BOOL PostTo(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wParam, LPARAM lParam, bool front);

// With the system lock held: marks or clears the update state, keeping the
// queue's paint count.
void SetUpdateLocked(WindowRecord& record, const RECT& area, bool erase);
void ClearUpdateLocked(WindowRecord& record);
// With the system lock held: true when the window and every ancestor it is
// a child of carry WS_VISIBLE.
bool IsVisibleLocked(const WindowRecord& record);
// With the system lock held: the first window of queue, parents before
// children, with a pending update that is visible and matches the filter.
HWND FindPaintWindowLocked(const MessageQueue& queue, HWND filter);
// With the system lock held: is candidate the record or below it.
bool IsSelfOrDescendantLocked(const WindowRecord& record, HWND candidate);

// With the system lock held: takes the record out of the tree.
void UnlinkLocked(WindowRecord& record);
// With the system lock held: ends the record's life (table, tree, queue,
// focus); its object is moved to objects, to be released without the lock.
void FinishLocked(WindowRecord& record, std::vector<std::shared_ptr<WindowObject>>& objects);
LONG WindowCount();

// Drops the windows of a thread that ends, without messages.
void DropThreadWindows(DWORD threadId);
// Removes posted messages and timers of a window from its queue; call with
// the system lock held.
void PurgeWindowMessagesLocked(WindowRecord& record);

// The procedure of classes registered with RegisterWindowObjectClass.
LRESULT WindowObjectProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

inline bool NameEquals(const std::u16string& a, LPCWSTR b)
{
    size_t i = 0;
    for (; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (y == 0)
            return false;
        if (x >= u'a' && x <= u'z')
            x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z')
            y = static_cast<char16_t>(y - 32);
        if (x != y)
            return false;
    }
    return b[i] == 0;
}

} // namespace ce::user
