// Image lists: pictures (SVG and PNG) and the count-only images side by
// side, removal keeps the pictures in order, the platform's standard set
// under its indexes, and what is refused.
#include "CommCtrlTestSupport.h"

#include "commctrl/Pictures.h"
#include "kernel/Kernel.h"

#include <map>
#include <string>

using namespace ce::commctrl;

namespace {

// Exercises image lists through their public calls and reads the outcome back with
// DescribeImageList. The fixture gives each of its tests an empty 16 x 16 list, Add puts bytes
// into it, and the tests follow which index each image has after adding, removing and resizing. A
// refused call has to answer -1 and leave the count as it was. The last two tests work without the
// fixture, on a list that is already destroyed and on the list a command bar owns.
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\"><rect width=\"8\" height=\"8\"/></svg>";

// The smallest PNG the check reads: signature and a 1 x 1 IHDR.
std::string Png(uint32_t w, uint32_t h)
{
    // The length is given so that exactly the eight signature bytes are taken. The hex escape ends
    // at the P, which is no hex digit.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // The chunk length 13 covers the two sizes (8 bytes) and the five bytes after them. The string
    // needs its explicit length, since a plain literal would end at the first NUL.
    png += std::string("\0\0\0\x0d", 4) + "IHDR";
    // PNG numbers are big-endian, so the high byte goes first: 16 becomes 00 00 00 10.
    for (uint32_t v : { w, h })
        for (int shift = 24; shift >= 0; shift -= 8)
            png += static_cast<char>((v >> shift) & 0xFF);
    // Bit depth 8, colour type 6 (RGBA), then zero for compression, filter and interlace. Four
    // zero bytes take the place of the CRC, which makes 33 bytes in all.
    png += std::string("\x08\x06\0\0\0", 5) + std::string(4, '\0');
    return png;
}

class PictureListTest : public ::testing::Test {
protected:
    // The initial count is 0, so the first picture added gets index 0.
    void SetUp() override { list = ImageList_Create(16, 16, ILC_COLOR32, 0, 4); }
    void TearDown() override { ImageList_Destroy(list); }
    // Passes the size explicitly, so text with a NUL inside reaches the list whole. Returns the
    // new index, or -1 when refused.
    int Add(const std::string& data) { return CeImageListAddPicture(list, data.data(), static_cast<UINT>(data.size())); }
    HIMAGELIST list { nullptr };
};

TEST_F(PictureListTest, PicturesAndCountedImagesKeepTheirPlaces)
{
    // The two counted images take indexes 0 and 1, so the first picture lands at 2.
    ASSERT_TRUE(ImageList_SetImageCount(list, 2));
    EXPECT_EQ(Add(kSvg), 2);
    EXPECT_EQ(Add(Png(16, 16)), 3);
    EXPECT_EQ(ImageList_GetImageCount(list), 4);
    auto view = DescribeImageList(list);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->cx, 16);
    ASSERT_EQ(view->images.size(), 4u);
    EXPECT_EQ(view->images[0].format, ImagePicture::Format::None);
    EXPECT_EQ(view->images[2].format, ImagePicture::Format::Svg);
    EXPECT_EQ(*view->images[2].data, kSvg);
    EXPECT_EQ(view->images[3].format, ImagePicture::Format::Png);
    // Removing an image moves the later pictures down one place.
    ASSERT_TRUE(ImageList_Remove(list, 0));
    // The view is fetched again after each change. Here the SVG went from 2 to 1 and the PNG from
    // 3 to 2.
    view = DescribeImageList(list);
    ASSERT_EQ(view->images.size(), 3u);
    EXPECT_EQ(view->images[1].format, ImagePicture::Format::Svg);
    // Shrinking by count drops the last pictures; growing adds empty images.
    ASSERT_TRUE(ImageList_SetImageCount(list, 2));
    // The cut to two dropped the PNG at index 2. Growing back must give an empty image there, not
    // the old picture.
    ASSERT_TRUE(ImageList_SetImageCount(list, 3));
    view = DescribeImageList(list);
    EXPECT_EQ(view->images[1].format, ImagePicture::Format::Svg);
    EXPECT_EQ(view->images[2].format, ImagePicture::Format::None);
    // Index -1 removes all images.
    ASSERT_TRUE(ImageList_Remove(list, -1));
    EXPECT_EQ(DescribeImageList(list)->images.size(), 0u);
}

TEST_F(PictureListTest, DataThatIsNeitherSvgNorPngIsRefused)
{
    struct Case {
        const char* what;
        std::string data;
    };
    // Twenty bytes end right after the width: signature 8, length 4, type 4, width 4. The height
    // is missing.
    std::string truncatedPng = Png(16, 16).substr(0, 20);
    // The NUL case passes 12 as its length (5 + 1 + 6), or the text would stop at the NUL. The
    // last case is over the limit by the 11 bytes of its tags.
    const Case cases[] = {
        { "empty", "" },
        { "plain text", "hello" },
        { "HTML", "<html><svg></svg></html>" },
        { "an element named svgx", "<svgx/>" },
        { "a truncated PNG", truncatedPng },
        { "a PNG without size", Png(0, 16) },
        { "SVG text with a NUL", std::string("<svg>\0</svg>", 12) },
        { "more than the limit", "<svg>" + std::string(CE_PICTURE_MAX_BYTES, ' ') + "</svg>" },
    };
    for (const Case& c : cases) {
        // Cleared so that the error of the case before cannot pass for this one's.
        SetLastError(0);
        EXPECT_EQ(Add(c.data), -1) << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << c.what;
    }
    // No refused case left an image behind, which is why the next good picture gets index 0.
    EXPECT_EQ(ImageList_GetImageCount(list), 0);
    // An XML declaration, a comment and a doctype may come first.
    EXPECT_EQ(Add("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- drawn -->\n<!DOCTYPE svg>\n" + kSvg), 0);
    EXPECT_EQ(CeImageListAddPicture(list, nullptr, 4), -1);
}

TEST_F(PictureListTest, StandardSetUnderItsIndexesAfterWhatTheListHolds)
{
    ASSERT_EQ(Add(kSvg), 0);
    // The return value is the index of the first picture added. One SVG is there already, so the
    // set starts at 1 and its 15 pictures bring the list to 16.
    EXPECT_EQ(CeImageListAddStandard(list, IDB_STD_SMALL_COLOR), 1);
    auto view = DescribeImageList(list);
    ASSERT_EQ(view->images.size(), 16u);
    // Each standard picture is the platform's own drawing, all different.
    const struct {
        // The STD_ index counts from the start of the set, so the place in this list is 1 + index.
        int index;
        const char* name;
    } named[] = { { STD_CUT, "std_cut" }, { STD_COPY, "std_copy" }, { STD_PASTE, "std_paste" },
        { STD_UNDO, "std_undo" }, { STD_REDOW, "std_redo" }, { STD_DELETE, "std_delete" },
        { STD_FILENEW, "std_filenew" }, { STD_FILEOPEN, "std_fileopen" }, { STD_FILESAVE, "std_filesave" },
        { STD_PRINTPRE, "std_printpre" }, { STD_PROPERTIES, "std_properties" }, { STD_HELP, "std_help" },
        { STD_FIND, "std_find" }, { STD_REPLACE, "std_replace" }, { STD_PRINT, "std_print" } };
    for (const auto& n : named) {
        const ImagePicture& picture = view->images[static_cast<size_t>(1 + n.index)];
        EXPECT_EQ(picture.format, ImagePicture::Format::Svg) << n.name;
        ASSERT_TRUE(picture.data) << n.name;
        EXPECT_EQ(*picture.data, *PlatformPicture(n.name)) << n.name;
        EXPECT_NE(picture.data->find("viewBox=\"0 0 16 16\""), std::string::npos) << n.name;
        // Compares each picture with the 14 others, so two indexes that share one drawing are
        // caught.
        for (const auto& other : named) {
            if (other.index != n.index) {
                EXPECT_NE(*picture.data, *view->images[static_cast<size_t>(1 + other.index)].data) << n.name;
            }
        }
    }
    SetLastError(0);
    EXPECT_EQ(CeImageListAddStandard(list, 7), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(PictureListTest, FailedAllocationAddsNothing)
{
    // Makes the next allocation fail, so each of the two calls is armed separately.
    CeFailNextAllocations(1);
    EXPECT_EQ(Add(kSvg), -1);
    CeFailNextAllocations(1);
    EXPECT_EQ(CeImageListAddStandard(list, IDB_STD_SMALL_COLOR), -1);
    // Takes back a failure that was not used up, so it cannot hit later code.
    CeFailNextAllocations(0);
    EXPECT_EQ(ImageList_GetImageCount(list), 0);
}

TEST(ImageListHandles, DeadListsAreRefused)
{
    // Created here and not by the fixture, whose TearDown would destroy the same list a second
    // time.
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR, 0, 0);
    ASSERT_TRUE(ImageList_Destroy(list));
    EXPECT_FALSE(DescribeImageList(list));
    EXPECT_EQ(CeImageListAddPicture(list, kSvg.data(), static_cast<UINT>(kSvg.size())), -1);
    EXPECT_EQ(CeImageListAddStandard(list, IDB_STD_SMALL_COLOR), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ImageListAdornments, TheBarsOwnListHoldsTheAdornmentPictures)
{
    commctrl_test::RecordingParent parent;
    HWND bar = CommandBar_Create(nullptr, parent.window, 1);
    ASSERT_TRUE(CommandBar_AddAdornments(bar, CMDBAR_HELP | CMDBAR_OK, 0));
    auto view = DescribeImageList(DescribeBar(bar)->ownImageList);
    ASSERT_TRUE(view);
    // Two adornments were asked for but three pictures are expected: the close button comes
    // without a flag and takes index 0.
    ASSERT_EQ(view->images.size(), 3u);
    EXPECT_EQ(*view->images[0].data, *PlatformPicture("adornment_close"));
    EXPECT_EQ(*view->images[1].data, *PlatformPicture("adornment_help"));
    EXPECT_EQ(*view->images[2].data, *PlatformPicture("adornment_ok"));
    // Maps command id to image index, so the checks below do not depend on the order of the
    // buttons.
    std::map<int, int> imageOf;
    auto barView = DescribeBar(bar);
    for (const ButtonView& b : barView->buttons)
        imageOf[b.id] = b.image;
    EXPECT_EQ(imageOf[CE_ADORNMENT_ID_CLOSE], 0);
    EXPECT_EQ(imageOf[CE_ADORNMENT_ID_HELP], 1);
    EXPECT_EQ(imageOf[CE_ADORNMENT_ID_OK], 2);
    DestroyWindow(bar);
}

} // namespace
