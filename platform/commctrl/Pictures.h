// The pictures the platform carries: the standard toolbar images and the
// adornment pictures of a command bar's own image list, each a small SVG
// drawn on a 16 x 16 grid (pictures/*.svg, compiled in by Embed.cmake).
//
//     auto picture = ce::commctrl::PlatformPicture("std_filesave");
//
// Thread safety: the data is constant; the shared copies are made once.
#pragma once

#include "commctrl/Introspect.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ce::commctrl {

struct EmbeddedPicture {
    const char* name;
    const char* svg;
};

extern const EmbeddedPicture kEmbeddedPictures[];
extern const size_t kEmbeddedPictureCount;

// The SVG text of a picture by name, shared; null for an unknown name.
std::shared_ptr<const std::string> PlatformPicture(std::string_view name);

// The names of a standard image set in index order; empty for an unknown set.
std::vector<std::string_view> StandardSetNames(UINT set);

// Appends the images to the list (no allocation failure is injected here);
// the index of the first, or -1 for a dead handle or a full list.
int AppendPictures(HIMAGELIST list, const std::vector<ImagePicture>& pictures);

// Fills a bar's own image list with its adornment pictures: close, help and
// OK at 0, 1 and 2. False when the list cannot take them.
bool AddAdornmentPictures(HIMAGELIST list);

} // namespace ce::commctrl
