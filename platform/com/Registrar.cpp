/*
 * Turns a registry script into changes to the registry tree, either adding what the script
 * describes or taking it away. The text is split into tokens with %name% replacements filled in,
 * parsed into a tree of keys and values, and only then applied inside one ModifyRegistry call, so
 * a script with a syntax error changes nothing. The same parsed tree serves both directions.
 * Syntax errors travel as ScriptError exceptions up to RunRegistryScript, which turns them into an
 * HRESULT and leaves the message in a per-thread string.
 */
#include "com/Registrar.h"

#include "com/ComUtil.h"
#include "com/RegistryStore.h"

#include <cstring>

using namespace ce::comimpl;

namespace {

// One message per thread, so a failure on one thread does not overwrite what another is about to
// read. Each script run clears it first.
thread_local std::string t_lastError;

struct Token {
    std::u16string text;
    // Quoted text is never taken as a keyword, brace or equals sign, so 'Delete' or '{' in quotes
    // can serve as a key name.
    bool quoted { false };
    int line { 1 };
};

enum class KeyFlag { Normal, ForceRemove, NoRemove, Delete };

// One script entry, either a key or a named value. For a key, valueData holds its unnamed value
// and children its contents; a named value has no children and ignores flag.
struct Node {
    KeyFlag flag { KeyFlag::Normal };
    bool isNamedValue { false };
    std::u16string name;
    bool hasValue { false };
    DWORD valueType { REG_NONE };
    std::vector<BYTE> valueData;
    std::vector<Node> children;
};

struct RootBlock {
    // Index into RegTree::roots, as found by RootOf.
    int root { 0 };
    std::vector<Node> children;
};

// Does not derive from std::exception, so only a handler for this very type, or a catch-all, stops
// it.
class ScriptError {
public:
    explicit ScriptError(std::string message)
        : m_message(std::move(message))
    {
    }
    const std::string& Message() const { return m_message; }

private:
    std::string m_message;
};

bool IsSpace(char16_t c)
{
    // 0xFEFF is the byte order mark; counting it as a space lets a script begin with one.
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xFEFF;
}

// Replaces each %name% and turns %% into a single percent sign: "100%%" gives "100%". Inserted
// text is not scanned again, so a percent sign inside a replacement is kept as it is. Names match
// without regard to case, and the first match in the list wins.
std::u16string Substitute(const std::u16string& text, int line, const ce::RegistryReplacements& replacements)
{
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') {
            out += text[i];
            continue;
        }
        size_t close = text.find(u'%', i + 1);
        if (close == std::u16string::npos)
            throw ScriptError("unmatched % on line " + std::to_string(line));
        std::u16string_view name(text.data() + i + 1, close - i - 1);
        if (name.empty()) {
            out += u'%';
        } else {
            const std::u16string* value = nullptr;
            for (auto& [key, replacement] : replacements) {
                if (EqualsNoCase(key, name)) {
                    value = &replacement;
                    break;
                }
            }
            if (!value)
                throw ScriptError("no replacement for %" + ToUtf8(name) + "% on line " + std::to_string(line));
            out += *value;
        }
        // Moves to the closing percent sign; the loop's own step then goes past it.
        i = close;
    }
    return out;
}

// An unquoted token ends only at white space, so braces and equals signs must stand apart: "Key{"
// is one token, while "Key {" is two. A quote character opens quoted text only at the start of a
// token.
std::vector<Token> Tokenize(std::u16string_view text, const ce::RegistryReplacements& replacements)
{
    std::vector<Token> tokens;
    int line = 1;
    size_t i = 0;
    while (i < text.size()) {
        char16_t c = text[i];
        if (IsSpace(c)) {
            if (c == u'\n')
                ++line;
            ++i;
            continue;
        }
        Token token;
        // Taken before the text is read, so an error in quoted text that spans lines names the
        // line where it starts.
        token.line = line;
        if (c == u'\'') {
            token.quoted = true;
            ++i;
            for (;;) {
                if (i >= text.size())
                    throw ScriptError("unterminated quoted text starting on line " + std::to_string(token.line));
                if (text[i] == u'\'') {
                    // A doubled quote stands for one quote character: 'it''s' yields it's.
                    if (i + 1 < text.size() && text[i + 1] == u'\'') {
                        token.text += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (text[i] == u'\n')
                    ++line;
                token.text += text[i++];
            }
        } else {
            while (i < text.size() && !IsSpace(text[i]))
                token.text += text[i++];
        }
        // Replacement comes after splitting, so a path with spaces put in for an unquoted %MODULE%
        // remains one token.
        if (token.text.find(u'%') != std::u16string::npos)
            token.text = Substitute(token.text, token.line, replacements);
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// Recursive descent over the token list. The list is not changed after construction, so references
// to tokens stay valid while m_pos moves on.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens)
        : m_tokens(std::move(tokens))
    {
    }

    std::vector<RootBlock> ParseScript()
    {
        std::vector<RootBlock> roots;
        while (!AtEnd()) {
            const Token& rootToken = Next("a root key");
            RootBlock block;
            block.root = RootOf(rootToken);
            Expect(u"{");
            block.children = ParseBlock(false);
            roots.push_back(std::move(block));
        }
        return roots;
    }

private:
    std::vector<Token> m_tokens;
    size_t m_pos { 0 };
    // Levels of keys open below the root (its own block is level 0).
    size_t m_depth { 0 };

    bool AtEnd() const { return m_pos >= m_tokens.size(); }

    [[noreturn]] void Fail(const std::string& what, const Token* at) const
    {
        if (at) {
            std::string text;
            // A NUL is written out as \0 so that it cannot cut the message short for a reader that
            // treats it as a C string.
            for (char c : ToUtf8(at->text))
                text += c ? std::string(1, c) : std::string("\\0");
            throw ScriptError(what + " on line " + std::to_string(at->line) + " (at '" + text + "')");
        }
        throw ScriptError(what + " at the end of the script");
    }

    const Token& Next(const char* expected)
    {
        if (AtEnd())
            Fail(std::string("expected ") + expected, nullptr);
        return m_tokens[m_pos++];
    }

    // Looks without consuming, and compares exactly; IsWord is the one that ignores case.
    bool PeekIs(std::u16string_view word) const
    {
        return !AtEnd() && !m_tokens[m_pos].quoted && m_tokens[m_pos].text == word;
    }

    static bool IsWord(const Token& token, std::u16string_view word)
    {
        return !token.quoted && EqualsNoCase(token.text, word);
    }

    void Expect(std::u16string_view word)
    {
        const Token& token = Next(ToUtf8(word).c_str());
        if (token.quoted || token.text != word)
            Fail("expected '" + ToUtf8(word) + "'", &token);
    }

    int RootOf(const Token& token) const
    {
        // The order of both tables must match RegTree::roots, and each needs kRootCount entries,
        // because the position found here is used as the index there.
        static const char16_t* const shortNames[] = { u"HKCR", u"HKCU", u"HKLM", u"HKU" };
        static const char16_t* const longNames[] = { u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER",
                                                     u"HKEY_LOCAL_MACHINE", u"HKEY_USERS" };
        for (int i = 0; i < kRootCount; ++i) {
            if (IsWord(token, shortNames[i]) || IsWord(token, longNames[i]))
                return i;
        }
        Fail("unknown root key", &token);
    }

    const Token& Name(const char* what)
    {
        const Token& token = Next(what);
        // Catches a missing name, as in "val = s x", before a punctuation mark is taken for one.
        if (!token.quoted && (token.text == u"{" || token.text == u"}" || token.text == u"="))
            Fail(std::string("expected ") + what, &token);
        if (token.text.empty())
            Fail(std::string("empty ") + what, &token);
        // The registry's callers pass names ended by a NUL, so a name holding
        // one could be listed but never opened, read or removed.
        if (token.text.find(u'\0') != std::u16string::npos)
            Fail(std::string("NUL character in ") + what, &token);
        return token;
    }

    // Reads "= type value" after a name.
    void ParseValue(Node& node)
    {
        const Token& typeToken = Next("a value type");
        const Token& valueToken = Next("a value");
        if (!valueToken.quoted && (valueToken.text == u"{" || valueToken.text == u"}"))
            Fail("expected a value", &valueToken);
        node.hasValue = true;
        if (IsWord(typeToken, u"s")) {
            node.valueType = REG_SZ;
            // Stored as UTF-16, low byte first, with a two-byte terminator that counts towards the
            // size: "A" becomes 41 00 00 00.
            for (char16_t c : valueToken.text) {
                node.valueData.push_back(BYTE(c & 0xFF));
                node.valueData.push_back(BYTE(c >> 8));
            }
            node.valueData.push_back(0);
            node.valueData.push_back(0);
        } else if (IsWord(typeToken, u"d")) {
            node.valueType = REG_DWORD;
            DWORD value = ParseNumber(valueToken);
            // Low byte first whatever the host's byte order: 258 becomes 02 01 00 00.
            for (int i = 0; i < 4; ++i)
                node.valueData.push_back(BYTE(value >> (8 * i)));
        } else if (IsWord(typeToken, u"b")) {
            node.valueType = REG_BINARY;
            // Two digits make one byte, so 0aFF becomes 0A FF. An empty quoted text gives a value
            // with no bytes.
            const std::u16string& hex = valueToken.text;
            if (hex.size() % 2)
                Fail("binary value needs an even number of hex digits", &valueToken);
            for (size_t i = 0; i < hex.size(); i += 2) {
                int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
                if (hi < 0 || lo < 0)
                    Fail("bad hex digit in binary value", &valueToken);
                node.valueData.push_back(BYTE(hi * 16 + lo));
            }
        } else {
            Fail("unknown value type (s, d or b)", &typeToken);
        }
    }

    static int HexValue(char16_t c)
    {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    }

    // Reads decimal or 0x digits with an optional minus sign. Negative numbers are stored as two's
    // complement, so -1 becomes 0xFFFFFFFF; the accepted range runs from -0x80000000 to
    // 0xFFFFFFFF.
    DWORD ParseNumber(const Token& token) const
    {
        const std::u16string& text = token.text;
        size_t i = 0;
        bool negative = false;
        if (i < text.size() && text[i] == u'-') {
            negative = true;
            ++i;
        }
        int base = 10;
        if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
            base = 16;
            i += 2;
        }
        // Reached with no digits left for an empty text, a lone "-" or a bare "0x".
        if (i >= text.size())
            Fail("bad number", &token);
        uint64_t value = 0;
        for (; i < text.size(); ++i) {
            int digit = HexValue(text[i]);
            // HexValue also accepts a to f, so the comparison with base is what rejects them in a
            // decimal number.
            if (digit < 0 || digit >= base)
                Fail("bad number", &token);
            value = value * uint64_t(base) + uint64_t(digit);
            // Checking after each digit keeps value within 32 bits before the next multiplication,
            // so the 64-bit sum cannot wrap however long the text is.
            if (value > 0xFFFFFFFFull)
                Fail("number does not fit in 32 bits", &token);
        }
        if (negative) {
            if (value > 0x80000000ull)
                Fail("number does not fit in 32 bits", &token);
            return DWORD(-int64_t(value));
        }
        return DWORD(value);
    }

    // Parses entries until the closing brace (already past the opening one).
    std::vector<Node> ParseBlock(bool allowValues)
    {
        std::vector<Node> nodes;
        for (;;) {
            if (AtEnd())
                Fail("expected '}'", nullptr);
            if (PeekIs(u"}")) {
                ++m_pos;
                return nodes;
            }
            Node node;
            const Token& first = m_tokens[m_pos];
            // Keywords are tested before names, so a key that is itself called val, NoRemove or
            // the like must be quoted.
            if (IsWord(first, u"val")) {
                // The block directly under a root key holds keys only; ParseScript passes false
                // for it and nested blocks pass true.
                if (!allowValues)
                    Fail("named value outside a key", &first);
                ++m_pos;
                node.isNamedValue = true;
                node.name = Name("a value name").text;
                Expect(u"=");
                ParseValue(node);
                nodes.push_back(std::move(node));
                continue;
            }
            if (IsWord(first, u"ForceRemove")) {
                node.flag = KeyFlag::ForceRemove;
                ++m_pos;
            } else if (IsWord(first, u"NoRemove")) {
                node.flag = KeyFlag::NoRemove;
                ++m_pos;
            } else if (IsWord(first, u"Delete")) {
                node.flag = KeyFlag::Delete;
                ++m_pos;
            }
            // Keys nest at most 512 levels below the root, as in the registry
            // (and the parser's own recursion stays as shallow).
            if (m_depth + 1 > kMaxKeyDepth)
                Fail("keys nested more than 512 levels deep", &first);
            const Token& nameToken = Name("a key name");
            // Each node is one level of the tree, so a path such as A\B must be written as nested
            // blocks. The test sees the name after replacement, which means inserted text is held
            // to the same limits.
            if (nameToken.text.find(u'\\') != std::u16string::npos || nameToken.text.size() > 255)
                Fail("bad key name", &nameToken);
            node.name = nameToken.text;
            // The value and the block are both optional, but the value must come first: Name = s
            // 'text' { ... }. A key with neither is still created on registration.
            if (PeekIs(u"=")) {
                ++m_pos;
                ParseValue(node);
            }
            if (PeekIs(u"{")) {
                ++m_pos;
                ++m_depth;
                node.children = ParseBlock(true);
                --m_depth;
            }
            nodes.push_back(std::move(node));
        }
    }
};

// Applies the entries in script order, so a Delete followed by the same key name starts that key
// afresh. The value and children of a Delete entry are parsed but have no effect.
void Register(RegKey& parent, const std::vector<Node>& nodes)
{
    for (const Node& node : nodes) {
        if (node.isNamedValue) {
            parent.SetValue(node.name, node.valueType, node.valueData);
            continue;
        }
        if (node.flag == KeyFlag::Delete) {
            parent.RemoveChild(node.name);
            continue;
        }
        // Drops the old key with all its contents first, so nothing from an earlier registration
        // is left beside the new values.
        if (node.flag == KeyFlag::ForceRemove)
            parent.RemoveChild(node.name);
        RegKey& key = parent.CreateChild(node.name);
        // The empty name addresses the key's unnamed value. A "val" entry cannot reach it, because
        // the parser refuses empty names.
        if (node.hasValue)
            key.SetValue(u"", node.valueType, node.valueData);
        Register(key, node.children);
    }
}

// Undoes Register as far as the script describes it. Keys or values that are already gone are
// passed over, so it can run after a partial removal.
void Unregister(RegKey& parent, const std::vector<Node>& nodes)
{
    for (const Node& node : nodes) {
        if (node.isNamedValue) {
            parent.RemoveValue(node.name);
            continue;
        }
        // Register removed this key and kept no copy, so there is nothing to bring back.
        if (node.flag == KeyFlag::Delete)
            continue;
        RegKey* key = parent.Child(node.name);
        if (!key)
            continue;
        // For shared keys: the entries listed inside are taken out, but the key itself stays even
        // if it ends up empty.
        if (node.flag == KeyFlag::NoRemove) {
            Unregister(*key, node.children);
            continue;
        }
        if (node.flag == KeyFlag::ForceRemove) {
            parent.RemoveChild(node.name);
            continue;
        }
        // Children go first, so that a key whose subkeys all came from this script is empty by the
        // time it is tested. A subkey added by someone else keeps the key; leftover values alone
        // do not. After RemoveChild the key pointer must not be used.
        Unregister(*key, node.children);
        if (key->subkeys.empty())
            parent.RemoveChild(node.name);
    }
}

HRESULT ResultOf(LONG rc)
{
    if (rc == ERROR_SUCCESS)
        return S_OK;
    if (rc == ERROR_REGISTRY_CORRUPT)
        return REGDB_E_READREGDB;
    return REGDB_E_WRITEREGDB;
}

} // namespace

namespace ce {

HRESULT RunRegistryScript(std::u16string_view text, bool doRegister, const RegistryReplacements& replacements)
{
    t_lastError.clear();
    std::vector<RootBlock> roots;
    try {
        // The whole script is parsed before ModifyRegistry is called, so the registry is not
        // opened for a script that turns out to be malformed.
        roots = Parser(Tokenize(text, replacements)).ParseScript();
    } catch (const ScriptError& error) {
        t_lastError = "registry script: " + error.Message();
        return DISP_E_EXCEPTION;
    } catch (const std::bad_alloc&) {
        t_lastError = "registry script: out of memory";
        return E_OUTOFMEMORY;
    }
    LONG rc = ModifyRegistry([&](RegTree& tree, bool& changed) -> LONG {
        for (const RootBlock& block : roots) {
            if (doRegister)
                Register(tree.roots[block.root], block.children);
            else
                Unregister(tree.roots[block.root], block.children);
        }
        // A script with no root blocks, such as an empty one, reports no change. Any other counts
        // as a change, even if every entry was already in the wanted state.
        changed = !roots.empty();
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS)
        t_lastError = "registry script: the registry could not be changed (error " + std::to_string(rc) + ")";
    return ResultOf(rc);
}

// Fetches a script resource of type RT_REGISTRY and converts it from UTF-8. When the resource is
// not found, text is left untouched and the reason is in LastRegistryScriptError.
HRESULT LoadRegistryScriptResource(HINSTANCE module, UINT id, std::u16string& text)
{
    t_lastError.clear();
    HRSRC info = FindResource(module, MAKEINTRESOURCE(id), RT_REGISTRY);
    if (!info) {
        t_lastError = "registry script: resource " + std::to_string(id) + " not found";
        return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    }
    const char* data = static_cast<const char*>(LockResource(LoadResource(module, info)));
    DWORD size = SizeofResource(module, info);
    // A null data pointer is read as an empty script.
    text = FromUtf8(std::string_view(data ? data : "", data ? size : 0));
    return S_OK;
}

HRESULT RunRegistryScriptResource(HINSTANCE module, UINT id, bool doRegister, const RegistryReplacements& replacements)
{
    std::u16string text;
    if (HRESULT hr = LoadRegistryScriptResource(module, id, text); FAILED(hr))
        return hr;
    // Works on a copy, as the caller's list is const and may need one more entry.
    RegistryReplacements map = replacements;
    bool haveModule = false;
    for (auto& [name, value] : map)
        haveModule = haveModule || EqualsNoCase(name, u"MODULE");
    // A MODULE entry from the caller takes precedence; otherwise the module's own file name is
    // added, so scripts can write %MODULE% for the server path.
    if (!haveModule) {
        char16_t path[4096];
        DWORD n = GetModuleFileName(module, path, 4096);
        // n is the number of characters without the terminator, so the string is built from that
        // length.
        map.emplace_back(u"MODULE", std::u16string(path, n));
    }
    return RunRegistryScript(text, doRegister, map);
}

// Returns a copy of the calling thread's message, so it must be called on the thread that ran the
// script. It is empty after a successful run.
std::string LastRegistryScriptError()
{
    return t_lastError;
}

} // namespace ce

CE_BEGIN_DECLS

HRESULT CeRunRegistryScript(LPCWSTR script, BOOL doRegister, const LPCWSTR* replacements)
{
    if (!script)
        return E_POINTER;
    ce::RegistryReplacements map;
    // The array holds name and value in turn and ends at a null name: { u"A", u"1", nullptr }
    // defines one replacement. A null array means none, and a name with a null value is refused
    // before the script runs.
    for (const LPCWSTR* p = replacements; p && p[0]; p += 2) {
        if (!p[1])
            return E_INVALIDARG;
        map.emplace_back(p[0], p[1]);
    }
    return ce::RunRegistryScript(script, doRegister != FALSE, map);
}

CE_END_DECLS
