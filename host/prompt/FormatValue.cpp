// The one-line form of a Lua value (Inspect.h) that host.dump, host.log_events
// and the interactive prompt print.
#include "prompt/Inspect.h"

#include <cstdio>
#include <string>

namespace ce::host {

namespace {

// Works by length, not by a terminator, so an embedded zero byte prints as \x00. Bytes from 0x80
// up pass through unchanged, which keeps UTF-8 text readable.
void AppendQuoted(std::string& out, const char* s, size_t n)
{
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        // Unsigned, because a plain char may be negative for bytes above 0x7F and would then pass
        // the c < 0x20 test below.
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

} // namespace

std::string FormatValue(lua_State* L, int idx)
{
    // The pushes below would shift a negative index, and the recursive call passes -1.
    idx = lua_absindex(L, idx);
    switch (lua_type(L, idx)) {
    case LUA_TNIL:
        return "nil";
    case LUA_TSTRING: {
        size_t n = 0;
        const char* s = lua_tolstring(L, idx, &n);
        std::string out;
        AppendQuoted(out, s, n);
        return out;
    }
    case LUA_TTABLE: {
        // Arrays come back as {vt=, n=, ...}; a scode as {scode=}.
        lua_getfield(L, idx, "vt");
        lua_getfield(L, idx, "n");
        // Both fields must be true integers; a float or a numeric string leaves the table to the
        // later cases.
        bool array = lua_isinteger(L, -2) && lua_isinteger(L, -1);
        lua_Integer vt = lua_tointeger(L, -2);
        lua_Integer n = lua_tointeger(L, -1);
        lua_pop(L, 2);
        // A table with a metatable is never printed as an array; unless it has an integer scode,
        // luaL_tolstring below formats it and honours its __tostring.
        if (lua_getmetatable(L, idx)) {
            array = false;
            lua_pop(L, 1);
        }
        if (array) {
            char head[48];
            // At most 38 characters: 8 hex digits, 20 for n and 10 of fixed text.
            std::snprintf(head, sizeof head, "{vt=0x%04X, n=%lld", static_cast<unsigned>(vt),
                static_cast<long long>(n));
            std::string out = head;
            // With n = 20, sixteen elements and ", ..." are printed; with n = 0 or less the loop
            // is skipped and only the head remains, as in {vt=0x2011, n=0}.
            const lua_Integer shown = n < 16 ? n : 16;
            for (lua_Integer i = 1; i <= shown; ++i) {
                lua_rawgeti(L, idx, i);
                out += i == 1 ? ": " : ", ";
                // Recursion prints nested arrays in the same form, and a hole in the table as nil.
                out += FormatValue(L, -1);
                lua_pop(L, 1);
            }
            if (n > shown)
                out += ", ...";
            return out + "}";
        }
        lua_getfield(L, idx, "scode");
        if (lua_isinteger(L, -1)) {
            char buffer[32];
            // The cast keeps the low 32 bits, so a negative code such as -2147467259 prints as
            // 0x80004005.
            std::snprintf(buffer, sizeof buffer, "{scode=0x%08X}", static_cast<unsigned>(lua_tointeger(L, -1)));
            lua_pop(L, 1);
            return buffer;
        }
        lua_pop(L, 1);
        break;
    }
    default:
        break;
    }
    // The text is copied before the pop, since Lua may collect the string once it is off the
    // stack.
    std::string text = luaL_tolstring(L, idx, nullptr);
    lua_pop(L, 1);
    return text;
}

} // namespace ce::host
