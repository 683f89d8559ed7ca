// The names the prompt offers: Tab completion of globals, table fields
// (host.*) and the members of live objects from their type information, and
// "did you mean" for a Lua error about an unknown global or field.
//
//     Completions(L, "s.Rec")   -> { "s.ReceiveNotifyLevel", "s.ReceivedCount" }
//     Completions(L, "host.pu") -> { "host.pump" }
//
// Thread safety: the script's thread.
#pragma once

#include <lua.hpp>

#include <string>
#include <vector>

namespace ce::host {

// Every completion of text, a Lua name path ("a.b.c" or "a.b:c"), sorted.
// Only the last step is completed; the steps before it are read with rawget
// from tables and as properties from objects (under pcall, so a failing get
// offers nothing).
std::vector<std::string> Completions(lua_State* L, const std::string& text);

// "; did you mean X?" for a Lua error that names an unknown global or
// field ("attempt to call a nil value (field 'pmp')"), or "".
std::string SuggestForMessage(lua_State* L, const std::string& message);

} // namespace ce::host
