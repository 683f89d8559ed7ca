// What the pieces of the common controls share among themselves.
#pragma once

#include "commctrl/Introspect.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ce::commctrl {

// Counts one request of the kind against the refusals; true when it must
// fail (the last error is then ERROR_NOT_ENOUGH_MEMORY).
bool TakeRefusal(Refusal kind);

// Registers the toolbar and combo box classes once per process.
bool EnsureClassesRegistered();

// Bumped by every change to any menu, so that a bar showing a menu knows
// when to measure it again.
uint64_t MenuRevision();

struct MenuItemCopy {
    std::u16string text;
    UINT id { 0 };
    UINT flags { 0 };
    HMENU popup { nullptr };
};
// The items of a live menu; false for a dead handle.
bool CopyMenuItems(HMENU menu, std::vector<MenuItemCopy>& items);

// The width a menu caption takes on a menu bar.
int CaptionWidth(const std::u16string& text);

// Case-insensitive comparison of two texts (ASCII letters and Latin-1).
int CompareNoCase(std::u16string_view a, std::u16string_view b);

bool IsOwnThread(HWND window);

} // namespace ce::commctrl
