// Menus, image lists and refusals used from several threads at once.
#include "commctrl/CommCtrl.h"
#include "commctrl/Introspect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace ce::commctrl;

namespace {

// Runs menu and image list calls on four threads at once and checks the totals after the threads
// are joined. The first test builds and destroys its own objects in each round and expects the
// global counts to return to where they began. The second has the threads share one stock of
// refusals, which must be handed out exactly once each.
TEST(CommCtrlThreadsTest, MenusAndImageListsFromManyThreadsStayConsistent)
{
    // Taken before the threads start, since other objects may already exist; only the difference
    // counts.
    LONG menus = CeMenuCount();
    LONG lists = CeImageListCount();
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The loop changes t, so each thread takes its own copy; the counter is shared by
        // reference.
        threads.emplace_back([&failures, t] {
            for (int i = 0; i < 200; ++i) {
                HMENU top = CreateMenu();
                HMENU popup = CreatePopupMenu();
                HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR, 1, 0);
                bool ok = top && popup && list;
                ok = ok && AppendMenu(popup, MF_STRING, static_cast<UINT_PTR>(t * 1000 + i), u"item");
                // From here the popup belongs to top, so destroying top must end the popup too.
                ok = ok && AppendMenu(top, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), u"pop");
                ok = ok && ImageList_SetImageCount(list, static_cast<UINT>(i));
                ok = ok && ImageList_GetImageCount(list) == i;
                ok = ok && GetMenuItemCount(popup) == 1;
                ok = ok && DestroyMenu(top) && !IsMenu(popup);
                ok = ok && ImageList_Destroy(list);
                if (!ok)
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(CeMenuCount(), menus);
    EXPECT_EQ(CeImageListCount(), lists);
}

TEST(CommCtrlThreadsTest, EachRefusalIsTakenByExactlyOneRequest)
{
    RefuseRequests(Refusal::CreateMenu, 100);
    std::atomic<int> refused { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&refused] {
            for (int i = 0; i < 50; ++i) {
                HMENU menu = CreateMenu();
                if (menu)
                    DestroyMenu(menu);
                else
                    ++refused;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // The threads make 4 * 50 = 200 requests against 100 refusals, so exactly half must fail.
    EXPECT_EQ(refused.load(), 100);
    EXPECT_EQ(PendingRefusals(Refusal::CreateMenu), 0);
}

} // namespace
