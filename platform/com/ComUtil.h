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

} // namespace ce::comimpl
