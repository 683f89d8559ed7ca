// Image lists: numbered images of one size, each a picture (SVG text or PNG
// data) or, when the list was filled by count alone, no picture. Nothing is
// rasterised here: whoever draws a bar draws the pictures.
#include "commctrl/HandleSlots.h"
#include "commctrl/Internal.h"
#include "commctrl/Pictures.h"

#include "kernel/Kernel.h"

#include <cstring>
#include <mutex>

namespace ce::commctrl {

namespace {

// Image list handles resolve through one process-wide table, and a stored list is touched only
// while that table's mutex is held. Pictures come in through CeImageListAddPicture, which checks
// the bytes, or CeImageListAddStandard, which names a ready-made set; both build their entries
// without the lock and hand them to AppendPictures, which locks and stores them. DescribeImageList
// hands out a copy that outlives the list. Failing calls report through their return value and
// SetLastError.
struct ImageList {
    int cx { 0 };
    int cy { 0 };
    UINT flags { 0 };
    std::vector<ImagePicture> images;
};

struct ImageListStore {
    std::mutex lock;
    HandleSlots<ImageList> slots { 2 };
};

// Allocated on first use and never freed, so the mutex and the table stay usable for calls made
// during process exit.
ImageListStore& Store()
{
    static ImageListStore* store = new ImageListStore;
    return *store;
}

// The caller must hold the store's lock and keep it while using the result: the pointer does not
// own the list, and another thread could destroy the list once the lock is released. A null result
// has already set the last error.
ImageList* FindLocked(HIMAGELIST h)
{
    auto raw = reinterpret_cast<uintptr_t>(h);
    // Values wider than 32 bits are refused before the cast; otherwise 0x100000005 would be cut to
    // 5 and could match a live list.
    ImageList* list = raw > 0xFFFFFFFFu ? nullptr : Store().slots.find(static_cast<uint32_t>(raw)).get();
    if (!list)
        SetLastError(ERROR_INVALID_HANDLE);
    return list;
}

constexpr unsigned char kPngSignature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };

// A PNG: the signature and a first IHDR chunk with a size above 0.
bool LooksLikePng(const unsigned char* data, size_t size)
{
    // 33 bytes are the 8-byte signature plus a whole IHDR chunk: 4 of length, 4 of type, 13 of
    // data and 4 of checksum. The test also keeps the reads below in bounds, the last of which
    // ends at byte 23.
    if (size < 33 || std::memcmp(data, kPngSignature, sizeof kPngSignature) != 0)
        return false;
    if (std::memcmp(data + 12, "IHDR", 4) != 0)
        return false;
    // PNG numbers are big-endian, so bytes 00 00 01 00 give 256. Each byte is widened before the
    // shift, because an int shifted by 24 could run into its sign bit.
    auto be32 = [data](size_t at) {
        return (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) | (uint32_t(data[at + 2]) << 8)
            | uint32_t(data[at + 3]);
    };
    return be32(8) == 13 && be32(16) > 0 && be32(20) > 0;
}

// SVG: text whose first element, after an XML declaration, comments or a
// doctype, is <svg.
bool LooksLikeSvg(const unsigned char* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    // A zero byte means binary data or UTF-16 text, neither of which is accepted.
    if (text.find('\0') != std::string_view::npos)
        return false;
    size_t at = 0;
    while (true) {
        at = text.find_first_not_of(" \t\r\n", at);
        if (at == std::string_view::npos || text[at] != '<')
            return false;
        std::string_view rest = text.substr(at);
        std::string_view end;
        // The comment test must come before the plain "<!" test, since a comment also begins with
        // "<!" and would then end at the first ">" inside it.
        if (rest.substr(0, 2) == "<?")
            end = "?>";
        else if (rest.substr(0, 4) == "<!--")
            end = "-->";
        else if (rest.substr(0, 2) == "<!")
            end = ">";
        else
            return rest.substr(0, 4) == "<svg" && rest.size() > 4
                && std::string_view(" \t\r\n>").find(rest[4]) != std::string_view::npos;
        // The search starts behind the two opening characters, so the "?" of "<?" cannot also
        // serve as the closing one. Each pass moves past a closed construct, which is why the loop
        // ends.
        size_t close = text.find(end, at + 2);
        if (close == std::string_view::npos)
            return false;
        at = close + end.size();
    }
}

} // namespace

// Appends all the pictures or none and returns the index of the first: a list of 3 given 2
// pictures returns 3, and the new images are 3 and 4. It takes the store's lock itself, so a
// caller must not already hold it.
int AppendPictures(HIMAGELIST himl, const std::vector<ImagePicture>& pictures)
{
    std::lock_guard guard(Store().lock);
    ImageList* list = FindLocked(himl);
    if (!list)
        return -1;
    if (list->images.size() + pictures.size() > 0xFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    int first = static_cast<int>(list->images.size());
    list->images.insert(list->images.end(), pictures.begin(), pictures.end());
    return first;
}

std::optional<ImageListView> DescribeImageList(HIMAGELIST himl)
{
    std::lock_guard guard(Store().lock);
    ImageList* list = FindLocked(himl);
    if (!list)
        return std::nullopt;
    // The vector is copied under the lock, but the picture bytes are shared through their
    // pointers, so this stays cheap for large pictures.
    return ImageListView { list->cx, list->cy, list->images };
}

} // namespace ce::commctrl

using namespace ce::commctrl;

CE_BEGIN_DECLS

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int cInitial, int cGrow)
{
    (void)cGrow;
    // A negative initial count is refused, but a positive one adds no images: the new list starts
    // empty.
    if (cx <= 0 || cy <= 0 || cInitial < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (ce::ShouldFailAllocation()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto list = std::make_shared<ImageList>();
    list->cx = cx;
    list->cy = cy;
    list->flags = flags;
    std::lock_guard guard(Store().lock);
    uint32_t value = Store().slots.insert(std::move(list));
    // Zero from insert means that no handle could be given, so a successful call never returns
    // null.
    if (!value) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<HIMAGELIST>(static_cast<uintptr_t>(value));
}

BOOL ImageList_Destroy(HIMAGELIST himl)
{
    std::lock_guard guard(Store().lock);
    if (!FindLocked(himl))
        return FALSE;
    Store().slots.remove(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(himl)));
    return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST himl)
{
    std::lock_guard guard(Store().lock);
    ImageList* list = FindLocked(himl);
    // Zero stands for both an empty list and a dead handle; only the latter sets the last error.
    return list ? static_cast<int>(list->images.size()) : 0;
}

BOOL ImageList_SetImageCount(HIMAGELIST himl, UINT uNewCount)
{
    std::lock_guard guard(Store().lock);
    ImageList* list = FindLocked(himl);
    if (!list)
        return FALSE;
    if (uNewCount > 0xFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Images kept keep their pictures; new ones have none.
    list->images.resize(uNewCount);
    return TRUE;
}

BOOL ImageList_Remove(HIMAGELIST himl, int i)
{
    std::lock_guard guard(Store().lock);
    ImageList* list = FindLocked(himl);
    if (!list)
        return FALSE;
    // An index of -1 empties the list. Any other removal moves later images down by one, so
    // removing 1 from a list of 4 turns images 2 and 3 into 1 and 2.
    if (i == -1) {
        list->images.clear();
        return TRUE;
    }
    if (i < 0 || i >= static_cast<int>(list->images.size())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    list->images.erase(list->images.begin() + i);
    return TRUE;
}

BOOL ImageList_GetIconSize(HIMAGELIST himl, int* cx, int* cy)
{
    std::lock_guard guard(Store().lock);
    ImageList* list = FindLocked(himl);
    if (!list || !cx || !cy) {
        // With a dead handle FindLocked has already set ERROR_INVALID_HANDLE, which must not be
        // overwritten here.
        if (list)
            SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *cx = list->cx;
    *cy = list->cy;
    return TRUE;
}

int CeImageListAddPicture(HIMAGELIST himl, const void* data, UINT size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!bytes || size == 0 || size > CE_PICTURE_MAX_BYTES) {
        SetLastError(ERROR_INVALID_DATA);
        return -1;
    }
    ImagePicture picture;
    if (LooksLikePng(bytes, size))
        picture.format = ImagePicture::Format::Png;
    else if (LooksLikeSvg(bytes, size))
        picture.format = ImagePicture::Format::Svg;
    else {
        SetLastError(ERROR_INVALID_DATA);
        return -1;
    }
    if (ce::ShouldFailAllocation()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    // The bytes are copied, so the caller may free its buffer after the call. The handle is first
    // checked inside AppendPictures.
    picture.data = std::make_shared<const std::string>(reinterpret_cast<const char*>(bytes), size);
    return AppendPictures(himl, { picture });
}

int CeImageListAddStandard(HIMAGELIST himl, UINT set)
{
    std::vector<std::string_view> names = StandardSetNames(set);
    if (names.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (ce::ShouldFailAllocation()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    std::vector<ImagePicture> pictures;
    for (std::string_view name : names)
        pictures.push_back(ImagePicture { ImagePicture::Format::Svg, PlatformPicture(name) });
    return AppendPictures(himl, pictures);
}

LONG CeImageListCount(void)
{
    std::lock_guard guard(Store().lock);
    return static_cast<LONG>(Store().slots.live());
}

CE_END_DECLS
