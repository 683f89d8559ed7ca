// ctlhost -i: the interactive prompt. At a terminal it reads lines through
// libedit (line editing and a history kept across sessions); otherwise it
// reads standard input line by line with no prompt. Each line (or group of
// lines that completes a statement) runs in the script's Lua state; the
// values of an expression are printed. The message loop keeps running while
// the prompt waits, so events are heard.
//
// Thread safety: the script's thread only.
#pragma once

#include <lua.hpp>

namespace ce::host {

struct ReplHooks {
    // The message handler every chunk runs under (adds a traceback).
    lua_CFunction messageHandler { nullptr };
};

// Runs the prompt until the end of input. Returns the exit status: 0, or 1
// when input did not come from a terminal and some line raised an error.
int RunRepl(lua_State* L, const ReplHooks& hooks);

} // namespace ce::host
