// Window classes, creation and destruction, and handle validity.
#include "RecordingWindow.h"

#include "kernel/Kernel.h"
#include "user/WindowManager.h"

#include <atomic>
#include <string>
#include <thread>

using namespace ce::test;

namespace {

// Creates, destroys and misuses windows of the recording class, then compares the recorded
// messages, return values and last errors with the expected ones. RecordingProc logs a message
// before it asks the hook, so messages that a hook answers are in the log too. Hooks also let a
// test act from inside a message, for instance destroy the window in the middle of its creation.
// The log keeps growing until take() empties it. A test has to destroy the windows it makes,
// because TearDown compares the window count with the one from SetUp. The later tests cover class
// registration and windows backed by a C++ object.
class WindowLifecycle : public UserTest { };

// A trace entry: window and message.
using Step = std::pair<HWND, UINT>;

// Reduces the log to pairs, which compare with == as whole vectors. It reads through only(), which
// copies, so the log stays intact for further checks.
std::vector<Step> Steps(std::initializer_list<UINT> kinds)
{
    std::vector<Step> steps;
    for (auto& r : Recording::get().only(kinds))
        steps.emplace_back(r.hwnd, r.message);
    return steps;
}

TEST_F(WindowLifecycle, CreationSendsNcCreateCreateSizeMoveInOrderWithCreateStruct)
{
    int marker = 7;
    // This hook only looks. Returning nullopt passes each message on to DefWindowProc, so creation
    // runs as it would without a hook.
    Recording::get().hook = [&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (m == WM_NCCREATE || m == WM_CREATE) {
            auto* cs = reinterpret_cast<CREATESTRUCT*>(l);
            // The last argument of CreateWindowEx must arrive as the same pointer, so the address
            // is compared and not the 7 behind it.
            EXPECT_EQ(cs->lpCreateParams, &marker);
            EXPECT_EQ(cs->x, 3);
            EXPECT_EQ(cs->y, 4);
            EXPECT_EQ(cs->cx, 30);
            EXPECT_EQ(cs->cy, 40);
            EXPECT_EQ(std::u16string(cs->lpszName), u"caption");
        }
        return std::nullopt;
    };
    HWND h = CreateWindowEx(0, kRecordingClass, u"caption", 0, 3, 4, 30, 40, nullptr, nullptr, nullptr, &marker);
    ASSERT_NE(h, nullptr);
    // Taken before DestroyWindow, so the log holds creation messages only.
    auto log = Recording::get().take();
    // Stops the test before the indexing below could run past the end. More than four messages are
    // allowed.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0].message, static_cast<UINT>(WM_NCCREATE));
    EXPECT_EQ(log[1].message, static_cast<UINT>(WM_CREATE));
    EXPECT_EQ(log[2].message, static_cast<UINT>(WM_SIZE));
    // MAKELPARAM puts its first argument in the low word: width 30 low and height 40 high, then x
    // 3 low and y 4 high for the move.
    EXPECT_EQ(log[2].lParam, MAKELPARAM(30, 40));
    EXPECT_EQ(log[3].message, static_cast<UINT>(WM_MOVE));
    EXPECT_EQ(log[3].lParam, MAKELPARAM(3, 4));
    EXPECT_TRUE(DestroyWindow(h));
}

TEST_F(WindowLifecycle, ParentGetsDestroyFirstAndNcDestroyLastWithEachChildInBetween)
{
    HWND parent = Make();
    HWND first = Make(parent);
    HWND grandchild = Make(first);
    HWND second = Make(parent);
    Recording::get().take();
    ASSERT_TRUE(DestroyWindow(parent));
    // WM_DESTROY is sent on the way down and WM_NCDESTROY on the way up. The subtree of the first
    // child is finished, grandchild included, before the second child hears anything.
    std::vector<Step> expected {
        { parent, WM_DESTROY },       { first, WM_DESTROY },      { grandchild, WM_DESTROY },
        { grandchild, WM_NCDESTROY }, { first, WM_NCDESTROY },    { second, WM_DESTROY },
        { second, WM_NCDESTROY },     { parent, WM_NCDESTROY },
    };
    EXPECT_EQ(Steps({ WM_DESTROY, WM_NCDESTROY }), expected);
    for (HWND h : { parent, first, grandchild, second })
        EXPECT_FALSE(IsWindow(h));
}

TEST_F(WindowLifecycle, WindowStaysValidDuringItsDestroyMessages)
{
    // Both start as false, so a message that never arrives fails the test just like an invalid
    // handle does.
    bool validInDestroy = false, validInNcDestroy = false;
    Recording::get().hook = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_DESTROY)
            validInDestroy = IsWindow(h);
        if (m == WM_NCDESTROY)
            validInNcDestroy = IsWindow(h);
        return std::nullopt;
    };
    HWND h = Make();
    DestroyWindow(h);
    EXPECT_TRUE(validInDestroy);
    EXPECT_TRUE(validInNcDestroy);
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(WindowLifecycle, CallsOnADeadOrForgedHandleFailWithInvalidWindowHandle)
{
    HWND dead = Make();
    ASSERT_TRUE(DestroyWindow(dead));
    // Three kinds of bad handle: one that was valid until just now, an arbitrary number, and the
    // address of a local variable, which is a real pointer but not a window.
    HWND forged = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x12345678));
    HWND pointerLike = reinterpret_cast<HWND>(&dead);
    for (HWND h : { dead, forged, pointerLike }) {
        RECT r;
        // Cleared before each call whose error is checked, so that a code left by the previous
        // call cannot pass for this one. SendMessage needs the check most, since 0 is also an
        // ordinary result.
        SetLastError(0);
        EXPECT_FALSE(IsWindow(h));
        EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(DestroyWindow(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        EXPECT_FALSE(GetWindowRect(h, &r));
        EXPECT_FALSE(SetWindowPos(h, nullptr, 0, 0, 1, 1, SWP_NOZORDER));
        EXPECT_FALSE(ShowWindow(h, SW_SHOW));
        EXPECT_EQ(GetWindowLong(h, GWL_STYLE), 0);
        EXPECT_FALSE(SetWindowText(h, u"x"));
        EXPECT_EQ(GetParent(h), nullptr);
        EXPECT_EQ(SetFocus(h), nullptr);
        EXPECT_FALSE(InvalidateRect(h, nullptr, TRUE));
        // A dead handle is refused as a parent too, so no child can be attached to it.
        EXPECT_EQ(CreateWindowEx(0, kRecordingClass, u"", WS_CHILD, 0, 0, 1, 1, h, nullptr, nullptr, nullptr),
                  nullptr);
    }
}

TEST_F(WindowLifecycle, ReusedSlotGivesANewHandleAndTheOldOneStaysDead)
{
    // Destroying one window right before making the next invites reuse of the same slot. Even then
    // the handle value has to differ, or a stale copy of the old handle would reach the new
    // window.
    HWND first = Make();
    DestroyWindow(first);
    HWND second = Make();
    EXPECT_NE(first, second);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_TRUE(IsWindow(second));
    // The handle must fit in 32 bits even where HWND is a wider pointer type.
    EXPECT_LE(reinterpret_cast<uintptr_t>(second), 0xFFFFFFFFu);
    DestroyWindow(second);
}

TEST_F(WindowLifecycle, MinusOneFromCreateFailsCreationAndDestroysTheWindow)
{
    HWND created = nullptr;
    Recording::get().hook = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_CREATE) {
            // Make() returns null here, so the hook is the only place where the test can learn the
            // handle.
            created = h;
            return -1;
        }
        return std::nullopt;
    };
    EXPECT_EQ(Make(), nullptr);
    ASSERT_NE(created, nullptr);
    EXPECT_FALSE(IsWindow(created));
    // A window rejected in WM_CREATE still gets both destroy messages, so a procedure can release
    // what it had already set up.
    EXPECT_EQ(Steps({ WM_DESTROY, WM_NCDESTROY }),
              (std::vector<Step> { { created, WM_DESTROY }, { created, WM_NCDESTROY } }));
}

TEST_F(WindowLifecycle, WindowThatDestroysItselfDuringCreateIsNotReturned)
{
    HWND created = nullptr;
    Recording::get().hook = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_CREATE) {
            created = h;
            // The hook then returns nullopt, so the procedure does not report failure itself.
            // Creation has to notice that the window died during the call.
            DestroyWindow(h);
        }
        return std::nullopt;
    };
    EXPECT_EQ(Make(), nullptr);
    EXPECT_FALSE(IsWindow(created));
    // Creation stops after WM_CREATE and sends no size to the dead window.
    EXPECT_TRUE(Recording::get().only({ WM_SIZE }).empty());
}

TEST_F(WindowLifecycle, FalseFromNcCreateFailsCreationWithoutCreate)
{
    Recording::get().hook = [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // FALSE becomes an optional that holds 0, which is not the same as nullopt: RecordingProc
        // returns the 0 and DefWindowProc is not asked.
        if (m == WM_NCCREATE)
            return FALSE;
        return std::nullopt;
    };
    EXPECT_EQ(Make(), nullptr);
    EXPECT_TRUE(Recording::get().only({ WM_CREATE }).empty());
}

TEST_F(WindowLifecycle, WindowDestroyedInsideItsOwnProcedureDoesNotCrash)
{
    Recording::get().hook = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_USER) {
            DestroyWindow(h);
            // The record must outlive the call: these touch it after death.
            EXPECT_FALSE(IsWindow(h));
            EXPECT_EQ(GetWindowLong(h, GWL_STYLE), 0);
            // The result must still reach the sender although the window is gone by the time the
            // procedure returns.
            return 5;
        }
        return std::nullopt;
    };
    HWND parent = Make();
    HWND child = Make(parent);
    // The child goes first, which shows that its death leaves the parent alone. The same hook then
    // destroys the parent.
    EXPECT_EQ(SendMessage(child, WM_USER, 0, 0), 5);
    EXPECT_FALSE(IsWindow(child));
    EXPECT_TRUE(IsWindow(parent));
    EXPECT_EQ(SendMessage(parent, WM_USER, 0, 0), 5);
    EXPECT_FALSE(IsWindow(parent));
}

TEST_F(WindowLifecycle, DestroyingTheParentFromAChildsDestroyMessageFinishesCleanly)
{
    HWND parent = Make();
    HWND child = Make(parent);
    // Installed after both windows exist, so parent and child are set. Destroying the parent
    // reaches the child again while its own destruction is still in progress.
    Recording::get().hook = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_DESTROY && h == child)
            DestroyWindow(parent);
        return std::nullopt;
    };
    DestroyWindow(child);
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(IsWindow(parent));
    // Two in total for two windows: the nested destruction neither drops the final message nor
    // repeats it.
    EXPECT_EQ(Recording::get().only({ WM_NCDESTROY }).size(), 2u);
}

TEST_F(WindowLifecycle, CloseByDefaultDestroysTheWindow)
{
    HWND h = Make();
    // No hook is set, so the message reaches DefWindowProc, which does the destroying.
    SendMessage(h, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(WindowLifecycle, ChildWithoutParentAndUnknownClassAreRefused)
{
    SetLastError(0);
    EXPECT_EQ(CreateWindowEx(0, kRecordingClass, u"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(CreateWindowEx(0, u"NoSuchClass", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST_F(WindowLifecycle, FailedAllocationFailsCreationCleanly)
{
    CeFailNextAllocations(1);
    EXPECT_EQ(Make(), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    // Clears any failure still pending, so the creation below shows that the failed attempt left
    // the system usable.
    CeFailNextAllocations(0);
    HWND h = Make();
    EXPECT_NE(h, nullptr);
    DestroyWindow(h);
}

TEST_F(WindowLifecycle, DestroyWindowOfAnotherThreadIsRefused)
{
    HWND h = Make();
    // The starting values are the opposite of what is expected, so the thread has to overwrite
    // both for the test to pass.
    std::atomic<BOOL> result { TRUE };
    std::atomic<DWORD> error { 0 };
    std::thread other([&] {
        result = DestroyWindow(h);
        // Read inside the thread, because the last error is kept per thread.
        error = GetLastError();
    });
    other.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsWindow(h));
    DestroyWindow(h);
}

TEST_F(WindowLifecycle, WindowsOfAThreadThatEndsAreDropped)
{
    std::atomic<HWND> made { nullptr };
    // The thread ends without destroying its window. Its end alone must remove it, which the
    // window count in TearDown checks as well.
    std::thread other([&] { made = Make(); });
    other.join();
    // Without this, a failed creation would leave null, and the checks below would pass for the
    // wrong reason.
    ASSERT_NE(made.load(), nullptr);
    EXPECT_FALSE(IsWindow(made));
    EXPECT_FALSE(PostMessage(made, WM_USER, 0, 0));
}

// ---------------------------------------------------------------------------
// Classes.

LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

TEST_F(WindowLifecycle, ClassRegistrationRulesAndInformation)
{
    WNDCLASS wc {};
    wc.lpfnWndProc = PlainProc;
    wc.cbWndExtra = 24;
    wc.lpszClassName = u"LifecycleClass";
    ATOM atom = RegisterClass(&wc);
    ASSERT_NE(atom, 0);
    SetLastError(0);
    // The same name cannot be registered twice; the first registration stays in force.
    EXPECT_EQ(RegisterClass(&wc), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

    WNDCLASS info {};
    ASSERT_TRUE(GetClassInfo(nullptr, u"lifecycleclass", &info)); // names ignore letter case
    EXPECT_EQ(info.lpfnWndProc, &PlainProc);
    EXPECT_EQ(info.cbWndExtra, 24);
    // The lookup used lower case, but the name comes back as it was registered.
    EXPECT_EQ(std::u16string(info.lpszClassName), u"LifecycleClass");

    // The atom from RegisterClass stands in for the class name.
    HWND h = CreateWindowEx(0, MAKEINTATOM(atom), u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    WCHAR name[32];
    // The result counts characters without the terminator: 9 for Lifecycle and 5 for Class.
    EXPECT_EQ(GetClassName(h, name, 32), 14);
    EXPECT_EQ(std::u16string(name), u"LifecycleClass");
    // A class cannot go while one of its windows exists, so h has to be destroyed before the
    // second attempt.
    EXPECT_FALSE(UnregisterClass(u"LifecycleClass", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    DestroyWindow(h);
    EXPECT_TRUE(UnregisterClass(u"LifecycleClass", nullptr));
    EXPECT_FALSE(GetClassInfo(nullptr, u"LifecycleClass", &info));
    EXPECT_FALSE(RegisterClass(nullptr));
}

// A C++ window: counts its messages and lives exactly as long as its window.
class CountingWindow : public ce::WindowObject {
public:
    // The counter belongs to the caller and must outlive the object, since the destructor writes
    // to it.
    explicit CountingWindow(int* alive) : m_alive(alive) { ++*m_alive; }
    ~CountingWindow() override { --*m_alive; }
    LRESULT handleMessage(HWND h, UINT m, WPARAM w, LPARAM l) override
    {
        // Returns the count after adding one, so the first WM_USER yields 1 and the second 2.
        if (m == WM_USER)
            return ++m_count;
        return WindowObject::handleMessage(h, m, w, l);
    }

private:
    int* m_alive;
    int m_count { 0 };
};

TEST_F(WindowLifecycle, ObjectClassMakesOneObjectPerWindowAndReleasesItAfterDestruction)
{
    // Static, because the factory lambda captures nothing and the class stays registered after the
    // test body ends.
    static int alive = 0;
    WNDCLASS wc {};
    wc.lpszClassName = u"CountingWindow";
    // The class is not unregistered here, so a repeated run in the same process finds it and skips
    // the registration.
    if (!GetClassInfo(nullptr, wc.lpszClassName, &wc)) {
        ASSERT_NE(ce::RegisterWindowObjectClass(
                      wc, [](HWND, const CREATESTRUCT&) { return std::make_shared<CountingWindow>(&alive); }),
                  0);
    }
    HWND a = CreateWindowEx(0, u"CountingWindow", u"t", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    HWND b = CreateWindowEx(0, u"CountingWindow", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(SendMessage(a, WM_USER, 0, 0), 1);
    EXPECT_EQ(SendMessage(a, WM_USER, 0, 0), 2);
    // Window b starts at 1 although a has reached 2, so the two do not share an object.
    EXPECT_EQ(SendMessage(b, WM_USER, 0, 0), 1);
    EXPECT_NE(ce::GetWindowObjectAs<CountingWindow>(a), nullptr);
    EXPECT_EQ(GetWindowTextLength(a), 1); // unhandled messages reach DefWindowProc
    DestroyWindow(a);
    // The object of a is already gone when DestroyWindow returns, while b keeps its own.
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(ce::GetWindowObject(a), nullptr);
    DestroyWindow(b);
    EXPECT_EQ(alive, 0);
}

} // namespace
