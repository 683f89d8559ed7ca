// Replacing a file whole, safely: the new content goes to a new file made
// beside it (mkostemp: never a name someone else made, never through a
// link), which is renamed over it once complete, so a reader sees the old
// file or the new one, and a link planted at the path is replaced, never
// followed.
//
//     std::string why;
//     ReplaceFile("bar.svg", 0644, [&](int fd) { return WriteAll(fd, svg); }, &why);
//
// Thread safety: pure functions of the file system.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace ce::host {

// fill writes the content into fd (true when all of it went); on any
// failure nothing is left beside path and *why says what failed.
bool ReplaceFile(const std::string& path, mode_t mode, const std::function<bool(int fd)>& fill, std::string* why);

// Writes all of text to fd, going on after interruptions.
bool WriteAll(int fd, std::string_view text);

} // namespace ce::host
