// The platform's pictures by name and the standard image sets.
#include "commctrl/Pictures.h"

#include <map>
#include <mutex>

namespace ce::commctrl {

namespace {

// In the order of the set's indexes (STD_CUT 0 ... STD_PRINT 14).
constexpr std::string_view kStandardSmall[] = { "std_cut", "std_copy", "std_paste", "std_undo", "std_redo",
    "std_delete", "std_filenew", "std_fileopen", "std_filesave", "std_printpre", "std_properties", "std_help",
    "std_find", "std_replace", "std_print" };

} // namespace

// The embedded table is scanned only until a name is first found; after that the map answers, and
// all callers share one copy of the text. Unknown names are not remembered, so each request for
// one scans the table again.
std::shared_ptr<const std::string> PlatformPicture(std::string_view name)
{
    static std::mutex lock;
    // Allocated once and never deleted, so it outlives static destruction. std::less<> lets find()
    // take the string_view without building a string.
    static auto* shared = new std::map<std::string, std::shared_ptr<const std::string>, std::less<>>;
    std::lock_guard guard(lock);
    auto found = shared->find(name);
    if (found != shared->end())
        return found->second;
    for (size_t i = 0; i < kEmbeddedPictureCount; ++i) {
        if (name == kEmbeddedPictures[i].name) {
            auto text = std::make_shared<const std::string>(kEmbeddedPictures[i].svg);
            shared->emplace(std::string(name), text);
            return text;
        }
    }
    return nullptr;
}

std::vector<std::string_view> StandardSetNames(UINT set)
{
    // Both sizes share one list of names.
    if (set == IDB_STD_SMALL_COLOR || set == IDB_STD_LARGE_COLOR)
        return { std::begin(kStandardSmall), std::end(kStandardSmall) };
    return {};
}

bool AddAdornmentPictures(HIMAGELIST list)
{
    std::vector<ImagePicture> pictures;
    // The order fixes the image indexes 0, 1 and 2 that the toolbar's adornment constants use.
    for (const char* name : { "adornment_close", "adornment_help", "adornment_ok" })
        pictures.push_back(ImagePicture { ImagePicture::Format::Svg, PlatformPicture(name) });
    return AppendPictures(list, pictures) >= 0;
}

} // namespace ce::commctrl
