// The simulated keyboard: the key state GetKeyState reports, as the host's
// input simulation sets it, and the translation of key presses to characters.
#include "user/WindowSystem.h"

#include <array>
#include <atomic>

using namespace ce::user;

namespace {

constexpr uint8_t kDown = 0x80;
constexpr uint8_t kToggled = 0x01;

std::array<std::atomic<uint8_t>, 256> g_keys {};

bool IsDown(int vk) { return (g_keys[static_cast<size_t>(vk)].load() & kDown) != 0; }

// The shift, control and menu keys are down when either side is.
bool IsDownWithSides(int vk)
{
    switch (vk) {
    case VK_SHIFT:
        return IsDown(VK_SHIFT) || IsDown(VK_LSHIFT) || IsDown(VK_RSHIFT);
    case VK_CONTROL:
        return IsDown(VK_CONTROL) || IsDown(VK_LCONTROL) || IsDown(VK_RCONTROL);
    case VK_MENU:
        return IsDown(VK_MENU) || IsDown(VK_LMENU) || IsDown(VK_RMENU);
    default:
        return IsDown(vk);
    }
}

// The character a key press types on a US layout, or 0 for none.
WCHAR CharacterFor(WPARAM vk)
{
    bool shift = IsDownWithSides(VK_SHIFT);
    bool control = IsDownWithSides(VK_CONTROL);
    if (vk >= 'A' && vk <= 'Z') {
        if (control)
            return static_cast<WCHAR>(vk - 'A' + 1);
        bool capital = (g_keys[VK_CAPITAL].load() & kToggled) != 0;
        return static_cast<WCHAR>(shift != capital ? vk : vk + ('a' - 'A'));
    }
    if (vk >= '0' && vk <= '9') {
        static const char16_t shifted[] = u")!@#$%^&*(";
        return shift ? shifted[vk - '0'] : static_cast<WCHAR>(vk);
    }
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
        return static_cast<WCHAR>(u'0' + (vk - VK_NUMPAD0));
    switch (vk) {
    case VK_SPACE:
        return u' ';
    case VK_RETURN:
        return u'\r';
    case VK_TAB:
        return u'\t';
    case VK_BACK:
        return 8;
    case VK_ESCAPE:
        return 0x1B;
    default:
        return 0;
    }
}

} // namespace

CE_BEGIN_DECLS

void CeSetKeyState(int nVirtKey, BOOL bDown)
{
    if (nVirtKey < 0 || nVirtKey > 255)
        return;
    auto& key = g_keys[static_cast<size_t>(nVirtKey)];
    uint8_t old = key.load();
    uint8_t now;
    do {
        now = old;
        if (bDown && !(old & kDown))
            now = static_cast<uint8_t>((old ^ kToggled) | kDown);
        else if (!bDown)
            now = static_cast<uint8_t>(old & ~kDown);
    } while (!key.compare_exchange_weak(old, now));
}

void CeResetKeyState(void)
{
    for (auto& key : g_keys)
        key.store(0);
}

SHORT GetKeyState(int nVirtKey)
{
    if (nVirtKey < 0 || nVirtKey > 255)
        return 0;
    uint16_t value = g_keys[static_cast<size_t>(nVirtKey)].load() & kToggled;
    if (IsDownWithSides(nVirtKey))
        value |= 0xFF80;
    return static_cast<SHORT>(value);
}

SHORT GetAsyncKeyState(int vKey)
{
    if (vKey < 0 || vKey > 255)
        return 0;
    return static_cast<SHORT>(IsDownWithSides(vKey) ? 0x8000 : 0);
}

BOOL TranslateMessage(const MSG* lpMsg)
{
    if (!lpMsg)
        return FALSE;
    switch (lpMsg->message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        WCHAR character = CharacterFor(lpMsg->wParam);
        if (character != 0 && lpMsg->hwnd) {
            // The character is read next, before anything posted later.
            if (auto record = FindWindowRecord(lpMsg->hwnd))
                PostTo(record, lpMsg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, character, lpMsg->lParam, true);
        }
        return TRUE;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
        return TRUE;
    default:
        return FALSE;
    }
}

CE_END_DECLS
