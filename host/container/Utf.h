// Text conversions between Lua strings (UTF-8) and BSTR code units (UTF-16).
//
// Bytes that do not form valid UTF-8 are taken one by one as Latin-1
// characters, so a script can pass any byte string and the bytes survive a
// conversion to the ANSI code page; unpaired surrogates become U+FFFD.
//
// Thread safety: pure functions.
#pragma once

#include "oleaut/OleAuto.h"

#include <string>
#include <string_view>

namespace ce::host {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// The whole of a BSTR (SysStringLen code units) as UTF-8; "" for a null one.
std::string BstrToUtf8(BSTR text);

} // namespace ce::host
