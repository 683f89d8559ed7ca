/*
 * Finds names for a half-typed line and for a misspelt name in a Lua error message. Both searches
 * gather candidates in a sorted set by walking the globals table, then restore the stack to the
 * height they found. Completion follows the typed path one step at a time from the globals and
 * keeps the names that begin with the last part. The error search takes the quoted name out of the
 * message and passes it with the candidates to Suggest.
 */
#include "prompt/Complete.h"

#include "bridge/LuaHost.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace ce::host {

namespace {

// exit and quit are not Lua keywords, but they are offered along with them.
constexpr const char* kKeywords[] = { "and", "break", "do", "else", "elseif", "end", "false", "for", "function",
    "goto", "if", "in", "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while", "exit",
    "quit" };

// Accepts keywords too, as only the characters are checked. The casts matter because the ctype
// functions are undefined for negative char values.
bool IsName(const std::string& s)
{
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0])))
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool StartsWith(const std::string& s, const std::string& prefix, bool foldCase)
{
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i];
        char b = prefix[i];
        if (foldCase) {
            a = static_cast<char>(std::tolower(static_cast<unsigned char>(a)));
            b = static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
        }
        if (a != b)
            return false;
    }
    return true;
}

// The string keys of the table at idx that are Lua names.
void TableNames(lua_State* L, int idx, std::set<std::string>& out)
{
    // The pushes below would shift what a negative index refers to.
    idx = lua_absindex(L, idx);
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        // Pops the value and leaves the key, which lua_next needs to go on. The type is checked
        // before lua_tostring because that call would turn a number key into a string in place and
        // confuse the traversal.
        lua_pop(L, 1);
        if (lua_type(L, -1) == LUA_TSTRING) {
            std::string key = lua_tostring(L, -1);
            if (IsName(key))
                out.insert(key);
        }
    }
}

int GetField(lua_State* L)
{
    lua_gettable(L, 1);
    return 1;
}

// Pushes the value of one step from the value on the stack top (replacing
// it), or nil.
void Step(lua_State* L, const std::string& name)
{
    // Tables are read raw, so no __index metamethod of the script runs just because someone asked
    // for a completion.
    if (lua_istable(L, -1)) {
        lua_pushlstring(L, name.data(), name.size());
        lua_rawget(L, -2);
    } else if (ToObject(L, -1)) {
        // A property of a live object: read as the script would, but a
        // failure only means no completion.
        lua_pushcfunction(L, GetField);
        lua_pushvalue(L, -2);
        lua_pushlstring(L, name.data(), name.size());
        if (lua_pcall(L, 2, 1, 0) != LUA_OK) {
            lua_pop(L, 1);
            lua_pushnil(L);
        }
    } else {
        lua_pushnil(L);
    }
    // Takes away the old value under the new one, so each step leaves the stack height as it was.
    lua_remove(L, -2);
}

} // namespace

std::vector<std::string> Completions(lua_State* L, const std::string& text)
{
    int top = lua_gettop(L);
    // For "app.Doc.Na" the cut is at 7, head is "app.Doc." and partial is "Na"; the loop below
    // then steps through "app" and "Doc".
    size_t cut = text.find_last_of(".:");
    std::string head = cut == std::string::npos ? "" : text.substr(0, cut + 1);
    std::string partial = cut == std::string::npos ? text : text.substr(cut + 1);
    std::set<std::string> names;
    bool foldCase = false;
    if (cut == std::string::npos) {
        lua_pushglobaltable(L);
        TableNames(L, -1, names);
        for (const char* keyword : kKeywords)
            names.insert(keyword);
    } else {
        lua_pushglobaltable(L);
        // Each step of the path before the last separator.
        size_t begin = 0;
        while (begin < cut && !lua_isnil(L, -1)) {
            size_t end = text.find_first_of(".:", begin);
            std::string name = text.substr(begin, end - begin);
            // Anything but plain names, such as a call "f()" or the empty part in "a..b", ends the
            // walk with nil and so with no completions.
            if (!IsName(name)) {
                lua_pop(L, 1);
                lua_pushnil(L);
                break;
            }
            Step(L, name);
            begin = end + 1;
        }
        if (lua_istable(L, -1)) {
            TableNames(L, -1, names);
        } else if (ObjectRef* ref = ToObject(L, -1); ref && ref->unknown) {
            for (const auto& name : MemberNamesOf(*ref))
                names.insert(name);
            foldCase = true; // COM names are found in any case
        }
    }
    lua_settop(L, top);
    std::vector<std::string> out;
    for (const auto& name : names) {
        if (StartsWith(name, partial, foldCase))
            out.push_back(head + name);
    }
    return out;
}

std::string SuggestForMessage(lua_State* L, const std::string& message)
{
    // Returns the text between the marker and the next quote: "(global 'pritn')" gives "pritn". It
    // is empty when either is missing.
    auto quoted = [&](const char* marker) -> std::string {
        size_t at = message.find(marker);
        if (at == std::string::npos)
            return {};
        at += std::strlen(marker);
        size_t end = message.find('\'', at);
        return end == std::string::npos ? std::string() : message.substr(at, end - at);
    };
    int top = lua_gettop(L);
    std::set<std::string> names;
    std::string wanted = quoted("(global '");
    if (!wanted.empty()) {
        lua_pushglobaltable(L);
        TableNames(L, -1, names);
    } else if (!(wanted = quoted("(field '")).empty()) {
        // Which table is not said: the fields of every table at hand.
        lua_pushglobaltable(L);
        int globals = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, globals)) {
            // Goes one level deep only. For a misspelt string.fromat the candidates include the
            // fields of string and of every other global table with a string key.
            if (lua_istable(L, -1) && lua_type(L, -2) == LUA_TSTRING) {
                std::set<std::string> fields;
                TableNames(L, -1, fields);
                for (const auto& f : fields)
                    names.insert(f);
            }
            lua_pop(L, 1);
        }
    }
    lua_settop(L, top);
    if (wanted.empty())
        return {};
    // The name itself may exist in some other table, and suggesting what was already typed would
    // be no help.
    names.erase(wanted);
    return Suggest({ names.begin(), names.end() }, wanted);
}

} // namespace ce::host
