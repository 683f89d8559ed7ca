// host.members, host.dump and host.log_events, and the one-line form of a
// Lua value they and the interactive prompt print.
#pragma once

#include <lua.hpp>

#include <string>

namespace ce::host {

// Registers members, dump and log_events into the `host` table on the
// stack top (after host.connect).
void OpenInspect(lua_State* L);

// A value as one line: strings quoted with escapes, arrays as
// {vt=0x2011, n=3: 1, 2, 3}, objects by their type name.
std::string FormatValue(lua_State* L, int idx);

} // namespace ce::host
