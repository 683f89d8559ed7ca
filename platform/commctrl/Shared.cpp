// Small helpers the common controls share.
#include "commctrl/Internal.h"

#include "kernel/Kernel.h"

namespace ce::commctrl {

namespace {

char16_t Fold(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return static_cast<char16_t>(c + 32);
    // Latin-1 capitals, without the multiplication sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<char16_t>(c + 32);
    return c;
}

} // namespace

// Compares folded characters over the common length, then lets the shorter string come first:
// "File" equals "file", and "Cut" sorts before "cute". Only ASCII and Latin-1 capitals fold.
int CompareNoCase(std::u16string_view a, std::u16string_view b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t x = Fold(a[i]), y = Fold(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

// A dead handle yields thread 0, which counts as not owned.
bool IsOwnThread(HWND window)
{
    DWORD owner = GetWindowThreadProcessId(window, nullptr);
    return owner != 0 && owner == GetCurrentThreadId();
}

// "&File" counts 4 characters and "A&&B" counts 3. An ampersand at the very end has nothing to
// underline and counts as a character itself.
int CaptionWidth(const std::u16string& text)
{
    int characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // "&x" underlines x; "&&" shows one ampersand.
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        ++characters;
    }
    return CE_MENU_CAPTION_PADDING + CE_MENU_CHAR_WIDTH * characters;
}

const char* ButtonKindName(ButtonKind kind)
{
    switch (kind) {
    case ButtonKind::Button:
        return "button";
    case ButtonKind::Separator:
        return "separator";
    case ButtonKind::Combo:
        return "combo";
    case ButtonKind::MenuBar:
        return "menubar";
    case ButtonKind::Adornment:
        return "adornment";
    }
    // Reached only by a value outside the enumerators.
    return "button";
}

} // namespace ce::commctrl
