// The window implementation: message maps and their alternate maps, the
// binding of a C++ object to its window from creation to WM_NCDESTROY, and
// contained (subclassed) windows.
#include "comlib/ContainedWindow.h"
#include "comlib/Window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// A window object with a map of each kind of entry.

class MappedWindow : public ce::WindowImpl {
public:
    CE_BEGIN_MSG_MAP(MappedWindow)
        CE_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        CE_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        CE_MESSAGE_HANDLER(WM_USER, OnUser)
        CE_MESSAGE_RANGE_HANDLER(WM_USER, WM_USER + 10, OnRange)
    CE_ALT_MSG_MAP(1)
        CE_MESSAGE_HANDLER(WM_USER + 1, OnAlternate)
    CE_END_MSG_MAP()

    void OnFinalMessage(HWND hWnd) override { finalHandle = hWnd; }

    int creates { 0 };
    int* destroys { nullptr };
    HWND handleDuringCreate { nullptr };
    HWND finalHandle { nullptr };

private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&)
    {
        ++creates;
        handleDuringCreate = m_hWnd;
        return 0;
    }
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled)
    {
        if (destroys)
            ++*destroys;
        handled = FALSE;
        return 0;
    }
    // wParam 1 declines, so the message goes on to the range entry.
    LRESULT OnUser(UINT, WPARAM wParam, LPARAM, BOOL& handled)
    {
        if (wParam == 1)
            handled = FALSE;
        return 100;
    }
    LRESULT OnRange(UINT, WPARAM, LPARAM, BOOL&) { return 200; }
    LRESULT OnAlternate(UINT, WPARAM, LPARAM, BOOL&) { return 300; }
};

constexpr RECT kRect { 5, 6, 105, 56 };

TEST(MessageMap, EntriesAreTestedInOrderAndADecliningHandlerPassesTheMessageOn)
{
    MappedWindow window;
    ASSERT_NE(window.Create(nullptr, kRect, u"map"), nullptr);
    EXPECT_EQ(SendMessage(window.m_hWnd, WM_USER, 0, 0), 100);
    EXPECT_EQ(SendMessage(window.m_hWnd, WM_USER, 1, 0), 200);
    EXPECT_EQ(SendMessage(window.m_hWnd, WM_USER + 1, 0, 0), 200); // map 0 has no entry of its own for it
    EXPECT_EQ(SendMessage(window.m_hWnd, WM_GETTEXTLENGTH, 0, 0), 3); // unmapped: DefWindowProc
    window.DestroyWindow();
}

TEST(MessageMap, AlternateMapsAnswerOnlyTheirOwnId)
{
    MappedWindow window;
    LRESULT result = 0;
    EXPECT_TRUE(window.ProcessWindowMessage(nullptr, WM_USER + 1, 0, 0, result, 1));
    EXPECT_EQ(result, 300);
    EXPECT_FALSE(window.ProcessWindowMessage(nullptr, WM_USER, 0, 0, result, 1));
    EXPECT_FALSE(window.ProcessWindowMessage(nullptr, WM_USER + 1, 0, 0, result, 7));
}

// ---------------------------------------------------------------------------
// Binding.

TEST(WindowImpl, CreateBindsTheObjectBeforeWmCreateAndRegistersTheClassOnce)
{
    MappedWindow first;
    MappedWindow second;
    HWND a = first.Create(nullptr, kRect, u"a", 0);
    HWND b = second.Create(nullptr, kRect, u"b", 0);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(first.m_hWnd, a);
    EXPECT_EQ(first.creates, 1);
    EXPECT_EQ(first.handleDuringCreate, a);
    EXPECT_EQ(ce::WindowImpl::FromHandle(a), &first);
    EXPECT_EQ(ce::WindowImpl::FromHandle(b), &second);
    WCHAR nameA[256] = {};
    WCHAR nameB[256] = {};
    GetClassName(a, nameA, 256);
    GetClassName(b, nameB, 256);
    EXPECT_EQ(std::u16string(nameA), std::u16string(nameB));
    EXPECT_EQ(std::u16string(nameA), first.WindowClassName());
    RECT r {};
    GetWindowRect(a, &r);
    EXPECT_TRUE(EqualRect(&r, &kRect));
    EXPECT_EQ(first.Create(nullptr, kRect), nullptr); // one window per object
    first.DestroyWindow();
    second.DestroyWindow();
}

TEST(WindowImpl, AfterNcDestroyTheObjectLetsGoOfTheWindowAndMayMakeANewOne)
{
    int destroys = 0;
    MappedWindow window;
    window.destroys = &destroys;
    HWND first = window.Create(nullptr, kRect);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(window.DestroyWindow());
    EXPECT_EQ(destroys, 1);
    EXPECT_EQ(window.m_hWnd, nullptr);
    EXPECT_EQ(window.finalHandle, first);
    EXPECT_EQ(ce::WindowImpl::FromHandle(first), nullptr);
    EXPECT_FALSE(window.DestroyWindow());
    HWND second = window.Create(nullptr, kRect);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    window.DestroyWindow();
}

class SelfDeletingWindow : public ce::WindowImpl {
public:
    explicit SelfDeletingWindow(bool* deleted)
        : m_deleted(deleted)
    {
    }
    ~SelfDeletingWindow() override { *m_deleted = true; }
    CE_BEGIN_MSG_MAP(SelfDeletingWindow)
    CE_END_MSG_MAP()
    void OnFinalMessage(HWND) override { delete this; }

private:
    bool* m_deleted;
};

TEST(WindowImpl, OnFinalMessageMayDeleteTheObject)
{
    bool deleted = false;
    auto* window = new SelfDeletingWindow(&deleted);
    HWND h = window->Create(nullptr, kRect);
    ASSERT_NE(h, nullptr);
    DestroyWindow(h);
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(IsWindow(h));
}

TEST(WindowImpl, DestroyingTheObjectFirstDestroysTheWindowWithoutCallingTheDeadObject)
{
    int destroys = 0;
    HWND h = nullptr;
    {
        MappedWindow window;
        window.destroys = &destroys;
        h = window.Create(nullptr, kRect);
        ASSERT_NE(h, nullptr);
    }
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(destroys, 0);
}

// ---------------------------------------------------------------------------
// Contained windows.

// The original procedure of the subclassed windows records what it gets.
std::vector<std::string>* g_trace = nullptr;

LRESULT TargetProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (g_trace && m >= WM_USER)
        g_trace->push_back("original:" + std::to_string(m - WM_USER));
    if (m == WM_USER + 8)
        return 80;
    if (m >= WM_USER)
        return 1000 + static_cast<LRESULT>(m - WM_USER);
    return DefWindowProc(h, m, w, l);
}

class Owner : public ce::MessageMap {
public:
    explicit Owner(const char* name)
        : m_name(name)
    {
    }
    CE_BEGIN_MSG_MAP(Owner)
        CE_MESSAGE_HANDLER(WM_USER + 7, OnTake) // map 0: never used by the contained windows
    CE_ALT_MSG_MAP(1)
        CE_MESSAGE_HANDLER(WM_USER + 5, OnTake)
        CE_MESSAGE_HANDLER(WM_USER + 6, OnLook)
        CE_MESSAGE_HANDLER(WM_USER + 8, OnWrap)
        CE_MESSAGE_HANDLER(WM_DESTROY, OnDestroyed)
    CE_END_MSG_MAP()

    ce::ContainedWindow contained { this, 1 };
    int destroyed { 0 };

private:
    void Note(UINT m)
    {
        if (g_trace)
            g_trace->push_back(std::string(m_name) + ":" + std::to_string(m - WM_USER));
    }
    LRESULT OnTake(UINT m, WPARAM, LPARAM, BOOL&)
    {
        Note(m);
        return 55;
    }
    LRESULT OnLook(UINT m, WPARAM, LPARAM, BOOL& handled)
    {
        Note(m);
        handled = FALSE;
        return 0;
    }
    LRESULT OnWrap(UINT m, WPARAM w, LPARAM l, BOOL&)
    {
        Note(m);
        return contained.DefWindowProc(m, w, l) + 1;
    }
    LRESULT OnDestroyed(UINT, WPARAM, LPARAM, BOOL& handled)
    {
        ++destroyed;
        handled = FALSE;
        return 0;
    }
    const char* m_name;
};

class ContainedWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASS wc {};
        wc.lpfnWndProc = TargetProc;
        wc.lpszClassName = u"ContainedTarget";
        if (!GetClassInfo(nullptr, wc.lpszClassName, &wc)) {
            ASSERT_NE(RegisterClass(&wc), 0);
        }
        target = CreateWindowEx(0, u"ContainedTarget", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(target, nullptr);
        g_trace = &trace;
    }
    void TearDown() override
    {
        if (IsWindow(target))
            DestroyWindow(target);
        g_trace = nullptr;
    }
    WNDPROC Proc() const { return reinterpret_cast<WNDPROC>(GetWindowLong(target, GWL_WNDPROC)); }

    HWND target { nullptr };
    std::vector<std::string> trace;
};

TEST_F(ContainedWindowTest, MessagesPassThroughTheAlternateMapToTheOriginalProcedure)
{
    Owner owner("owner");
    ASSERT_TRUE(owner.contained.SubclassWindow(target));
    EXPECT_EQ(owner.contained.m_hWnd, target);
    EXPECT_NE(Proc(), &TargetProc);
    EXPECT_EQ(SendMessage(target, WM_USER + 5, 0, 0), 55); // taken by the map
    EXPECT_EQ(SendMessage(target, WM_USER + 6, 0, 0), 1006); // looked at, then passed on
    EXPECT_EQ(SendMessage(target, WM_USER + 7, 0, 0), 1007); // map 0's entry is not consulted
    EXPECT_EQ(SendMessage(target, WM_USER + 8, 0, 0), 81); // the handler wraps the original's result
    std::vector<std::string> expected { "owner:5", "owner:6", "original:6", "original:7", "owner:8", "original:8" };
    EXPECT_EQ(trace, expected);
}

TEST_F(ContainedWindowTest, UnsubclassingRestoresTheOriginalProcedureAndLeavesTheWindowAlive)
{
    Owner owner("owner");
    ASSERT_TRUE(owner.contained.SubclassWindow(target));
    EXPECT_EQ(owner.contained.UnsubclassWindow(), target);
    EXPECT_EQ(owner.contained.m_hWnd, nullptr);
    EXPECT_TRUE(IsWindow(target));
    EXPECT_EQ(Proc(), &TargetProc);
    EXPECT_EQ(SendMessage(target, WM_USER + 5, 0, 0), 1005);
    EXPECT_EQ(trace, std::vector<std::string> { "original:5" });
    EXPECT_EQ(owner.contained.UnsubclassWindow(), nullptr);
    // The object may subclass again afterwards.
    ASSERT_TRUE(owner.contained.SubclassWindow(target));
    EXPECT_EQ(SendMessage(target, WM_USER + 5, 0, 0), 55);
}

TEST_F(ContainedWindowTest, DestructionOfTheWindowEndsTheSubclassing)
{
    Owner owner("owner");
    ASSERT_TRUE(owner.contained.SubclassWindow(target));
    DestroyWindow(target);
    EXPECT_EQ(owner.destroyed, 1); // the destruction messages went through the map
    EXPECT_EQ(owner.contained.m_hWnd, nullptr);
    EXPECT_EQ(owner.contained.UnsubclassWindow(), nullptr);
}

TEST_F(ContainedWindowTest, DestroyingTheContainedObjectEndsTheSubclassing)
{
    {
        Owner owner("owner");
        ASSERT_TRUE(owner.contained.SubclassWindow(target));
    }
    EXPECT_TRUE(IsWindow(target));
    EXPECT_EQ(Proc(), &TargetProc);
    EXPECT_EQ(SendMessage(target, WM_USER + 5, 0, 0), 1005);
}

TEST_F(ContainedWindowTest, TwoSubclassersSeeMessagesLastFirstAndEitherMayLeave)
{
    Owner lower("lower");
    Owner upper("upper");
    ASSERT_TRUE(lower.contained.SubclassWindow(target));
    ASSERT_TRUE(upper.contained.SubclassWindow(target));
    EXPECT_EQ(SendMessage(target, WM_USER + 6, 0, 0), 1006);
    EXPECT_EQ(trace, (std::vector<std::string> { "upper:6", "lower:6", "original:6" }));

    trace.clear();
    lower.contained.UnsubclassWindow();
    EXPECT_EQ(SendMessage(target, WM_USER + 6, 0, 0), 1006);
    EXPECT_EQ(trace, (std::vector<std::string> { "upper:6", "original:6" }));

    upper.contained.UnsubclassWindow();
    EXPECT_EQ(Proc(), &TargetProc);
}

TEST_F(ContainedWindowTest, SubclassingIsRefusedForDeadWindowsTwiceSubclassedObjectsAndOtherThreads)
{
    Owner owner("owner");
    HWND dead = CreateWindowEx(0, u"ContainedTarget", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    DestroyWindow(dead);
    EXPECT_FALSE(owner.contained.SubclassWindow(dead));
    EXPECT_FALSE(owner.contained.SubclassWindow(nullptr));

    ASSERT_TRUE(owner.contained.SubclassWindow(target));
    HWND other = CreateWindowEx(0, u"ContainedTarget", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(owner.contained.SubclassWindow(other)); // already busy
    DestroyWindow(other);
    owner.contained.UnsubclassWindow();

    std::atomic<HWND> foreign { nullptr };
    std::atomic<bool> done { false };
    std::thread thread([&] {
        foreign = CreateWindowEx(0, u"ContainedTarget", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        while (!done)
            std::this_thread::yield();
        DestroyWindow(foreign);
    });
    while (!foreign)
        std::this_thread::yield();
    EXPECT_FALSE(owner.contained.SubclassWindow(foreign));
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLong(foreign, GWL_WNDPROC)), &TargetProc);
    done = true;
    thread.join();
}

TEST_F(ContainedWindowTest, AWindowImplWindowCanBeSubclassedAndKeepsItsOwnMap)
{
    MappedWindow window;
    HWND h = window.Create(nullptr, kRect);
    ASSERT_NE(h, nullptr);
    Owner owner("owner");
    ASSERT_TRUE(owner.contained.SubclassWindow(h));
    EXPECT_EQ(SendMessage(h, WM_USER + 5, 0, 0), 55); // the owner's alternate map first
    EXPECT_EQ(SendMessage(h, WM_USER + 6, 0, 0), 200); // then the window's own map
    owner.contained.UnsubclassWindow();
    EXPECT_EQ(SendMessage(h, WM_USER + 5, 0, 0), 200);
    window.DestroyWindow();
}

} // namespace
