// Identifiers and names of the test server's widget class, shared by the
// server and the tests that drive it.
#pragma once

#include "com/Unknown.h"

namespace testserver {

// Defined here rather than with CE_DEFINE_GUID, which would export them from
// the server library.
inline constexpr GUID CLSID_TestWidget { 0x6C1B2E40, 0x3A5D, 0x4F7E, { 0x9B, 0x21, 0x0D, 0x4C, 0x8A, 0x7E, 0x5F, 0x11 } };
inline constexpr GUID IID_ITestWidget { 0x6C1B2E41, 0x3A5D, 0x4F7E, { 0x9B, 0x21, 0x0D, 0x4C, 0x8A, 0x7E, 0x5F, 0x11 } };
inline constexpr GUID DIID_ITestWidgetEvents { 0x6C1B2E42, 0x3A5D, 0x4F7E,
    { 0x9B, 0x21, 0x0D, 0x4C, 0x8A, 0x7E, 0x5F, 0x11 } };
inline constexpr GUID LIBID_TestServerLib { 0x6C1B2E43, 0x3A5D, 0x4F7E,
    { 0x9B, 0x21, 0x0D, 0x4C, 0x8A, 0x7E, 0x5F, 0x11 } };

inline constexpr const char16_t* kProgId = u"CeTest.Widget.1";
inline constexpr const char16_t* kVersionIndependentProgId = u"CeTest.Widget";
inline constexpr const char16_t* kClsidText = u"{6C1B2E40-3A5D-4F7E-9B21-0D4C8A7E5F11}";

// Where the server counts its process attaches and detaches (REG_DWORD
// values "Attached" and "Detached" under HKEY_CURRENT_USER).
inline constexpr const char16_t* kCounterKey = u"Software\\CeTestServer";

// String resources of the server.
inline constexpr unsigned kErrInvalidValue = 380;
inline constexpr unsigned kErrRatio = 103;
// The server's own failure code for a negative ratio.
inline constexpr int32_t kRatioResult = static_cast<int32_t>(0x8E290103u);

} // namespace testserver
