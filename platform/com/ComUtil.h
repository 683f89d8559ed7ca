// Helpers shared by the COM layer's sources: UTF-16 <-> UTF-8 and the case
// folding that registry names and storage names use. Not part of the API.
#pragma once

#include "kernel/Types.h"

#include <string>
#include <string_view>

namespace ce::comimpl {

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);
// Folds ASCII and Latin-1 letters to lower case, so that names compare
// without regard to case.
std::u16string Fold(std::u16string_view text);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
// Length of a NUL-terminated UTF-16 text, at most `limit`.
size_t Length(const char16_t* text, size_t limit = SIZE_MAX);

// LoadLibrary for a file already open: loads the file behind `fd` (through
// /proc/self/fd, so it is that file whatever its name leads to now) and
// records it under `path`. Takes `fd`: it is kept open while the process
// may load that file again, so the name the dynamic loader knows it by
// never names another file.
HMODULE LoadLibraryFromDescriptor(int fd, const std::string& path);

} // namespace ce::comimpl
