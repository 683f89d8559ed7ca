// Command identifiers of command bar items and menu entries.
//
//     WORD id = ce::AllocateCommandId();   // 0 when every identifier is taken
//     ...
//     ce::ReleaseCommandId(id);
//
// The bar and the platform menus report a choice by a 16-bit identifier, so
// every live record needs one that no other live record holds. One allocator
// serves the whole process: identifiers are unique among live records and are
// never 0, IDOK (1), 16 or 83, which the bar's adornment buttons report.
//
// Thread safety: both functions may be called from any thread.
#pragma once

#include "kernel/Types.h"

namespace ce {

// A free identifier, now taken; 0 when none is left.
WORD AllocateCommandId();
// Gives an identifier back; 0 and identifiers not taken are ignored.
void ReleaseCommandId(WORD id);
// Whether id is taken (for tests).
bool IsCommandIdTaken(WORD id);

} // namespace ce
