// host.ui: playing the user. Taps on items, points and adornments, menu
// choices, combo box picks and edits, pen input, the keyboard state, key
// messages offered to the control, and requests the platform refuses.
#include "container/Utf.h"
#include "ui/HostUi.h"
#include "ui/Render.h"

#include "kernel/Kernel.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace ce::host {

namespace {

// Controls under the pen (between host.ui.mouse "down" and "up").
std::set<HWND> g_penDown;

// The script sees a failure a handler raised during the action first.
int Finish(lua_State* L, int results)
{
    if (TakePendingEventError(L))
        return -1;
    return results;
}

int PushBoolean(lua_State* L, bool value)
{
    lua_pushboolean(L, value);
    return Finish(L, 1);
}

POINT CheckPoint(lua_State* L, int idx)
{
    return POINT { static_cast<LONG>(luaL_checkinteger(L, idx)), static_cast<LONG>(luaL_checkinteger(L, idx + 1)) };
}

CE_LUA_FUNCTION(UiPress)
{
    ItemButton found;
    if (!CheckItem(L, 1, "host.ui.press", &found))
        return -1;
    return PushBoolean(L, commctrl::TapButton(found.bar, found.button.id));
}

CE_LUA_FUNCTION(UiTap)
{
    POINT point = CheckPoint(L, 2);
    HWND bar = nullptr;
    if (!CheckBarControl(L, 1, "host.ui.tap", &bar))
        return -1;
    return PushBoolean(L, commctrl::TapPoint(bar, point));
}

CE_LUA_FUNCTION(UiDblClick)
{
    POINT point = CheckPoint(L, 2);
    HWND bar = nullptr;
    if (!CheckBarControl(L, 1, "host.ui.dblclick", &bar))
        return -1;
    return PushBoolean(L, commctrl::DoubleTapPoint(bar, point));
}

std::u16string Lower(std::u16string text)
{
    for (char16_t& c : text) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return text;
}

// The script names menu items as the user reads them ("File" for "&File");
// each caption that matches an item only that way is replaced by the
// item's own text, level by level, so the platform finds it.
void MatchShownCaptions(HMENU menu, std::vector<std::u16string>* captions)
{
    std::optional<std::vector<commctrl::MenuItemView>> top = commctrl::DescribeMenu(menu);
    if (!top)
        return;
    const std::vector<commctrl::MenuItemView>* level = &*top;
    for (std::u16string& caption : *captions) {
        if (!level)
            return;
        const commctrl::MenuItemView* match = nullptr;
        for (const commctrl::MenuItemView& item : *level) {
            if (item.text == caption) {
                match = &item;
                break;
            }
        }
        for (int pass = 0; pass < 2 && !match; ++pass) {
            for (const commctrl::MenuItemView& item : *level) {
                std::u16string shown = ShownCaption(item.text);
                if (pass == 0 ? shown == caption : Lower(shown) == Lower(caption)) {
                    match = &item;
                    break;
                }
            }
        }
        if (!match)
            return;
        caption = match->text;
        level = (match->flags & MF_POPUP) ? &match->items : nullptr;
    }
}

CE_LUA_FUNCTION(UiChoose)
{
    int top = lua_gettop(L);
    if (top < 2)
        return luaL_error(L, "host.ui.choose: give the menu bar and at least one caption");
    for (int i = 2; i <= top; ++i)
        luaL_checkstring(L, i);
    ItemButton found;
    if (!CheckItem(L, 1, "host.ui.choose", &found))
        return -1;
    if (found.button.kind != commctrl::ButtonKind::MenuBar) {
        PushError(L, CallError { E_INVALIDARG, "not a menu bar item", "", "host.ui.choose" });
        return -1;
    }
    bool chosen = false;
    {
        std::vector<std::u16string> captions;
        for (int i = 2; i <= top; ++i)
            captions.push_back(Utf8ToUtf16(lua_tostring(L, i)));
        MatchShownCaptions(found.button.menu, &captions);
        chosen = commctrl::ChooseMenu(found.bar, found.button.id, captions);
    }
    return PushBoolean(L, chosen);
}

// The combo box window of a combo box item object, or null with the error pushed.
HWND CheckCombo(lua_State* L, int idx, const char* member)
{
    ItemButton found;
    if (!CheckItem(L, idx, member, &found))
        return nullptr;
    if (found.button.kind != commctrl::ButtonKind::Combo || !found.button.combo) {
        PushError(L, CallError { E_INVALIDARG, "not a combo box item", "", member });
        return nullptr;
    }
    return found.button.combo;
}

CE_LUA_FUNCTION(UiSelect)
{
    auto position = static_cast<int>(luaL_checkinteger(L, 2));
    HWND combo = CheckCombo(L, 1, "host.ui.select");
    if (!combo)
        return -1;
    return PushBoolean(L, commctrl::SelectComboPosition(combo, position));
}

CE_LUA_FUNCTION(UiType)
{
    const char* text = luaL_checkstring(L, 2);
    HWND combo = CheckCombo(L, 1, "host.ui.type");
    if (!combo)
        return -1;
    bool typed = false;
    {
        std::u16string wide = Utf8ToUtf16(text);
        typed = commctrl::TypeIntoCombo(combo, wide);
    }
    return PushBoolean(L, typed);
}

CE_LUA_FUNCTION(UiAdornment)
{
    static const char* const kNames[] = { "ok", "help", "close", nullptr };
    static const commctrl::Adornment kWhich[] = { commctrl::Adornment::Ok, commctrl::Adornment::Help,
        commctrl::Adornment::Close };
    int which = luaL_checkoption(L, 2, nullptr, kNames);
    HWND bar = nullptr;
    if (!CheckBarControl(L, 1, "host.ui.adornment", &bar))
        return -1;
    return PushBoolean(L, commctrl::TapAdornment(bar, kWhich[which]));
}

// The MK_ flags of pen input: the pen is the left button, and Shift and
// Ctrl come from the keyboard state.
WPARAM MouseFlags(bool penDown)
{
    WPARAM flags = penDown ? MK_LBUTTON : 0;
    if (GetKeyState(VK_SHIFT) & 0x8000)
        flags |= MK_SHIFT;
    if (GetKeyState(VK_CONTROL) & 0x8000)
        flags |= MK_CONTROL;
    return flags;
}

CE_LUA_FUNCTION(UiMouse)
{
    static const char* const kNames[] = { "down", "move", "up", nullptr };
    int action = luaL_checkoption(L, 2, nullptr, kNames);
    POINT point = CheckPoint(L, 3);
    EmbeddedControl* control = CheckUiControl(L, 1, "host.ui.mouse");
    if (!control)
        return -1;
    HWND window = control->ControlWindow();
    if (!window || !IsWindow(window)) {
        PushError(L, CallError { E_INVALIDARG, "the control has no window", "", "host.ui.mouse" });
        return -1;
    }
    LPARAM position = MAKELPARAM(static_cast<WORD>(point.x), static_cast<WORD>(point.y));
    switch (action) {
    case 0:
        // A disabled control (or form) takes no pen.
        if (CeSendInput(window, WM_LBUTTONDOWN, MouseFlags(true), position))
            g_penDown.insert(window);
        break;
    case 1:
        CeSendInput(window, WM_MOUSEMOVE, MouseFlags(g_penDown.count(window) != 0), position);
        break;
    default:
        g_penDown.erase(window);
        CeSendInput(window, WM_LBUTTONUP, MouseFlags(false), position);
        break;
    }
    return Finish(L, 0);
}

enum class KeyWanted { Up, Down, Toggled };

KeyWanted KeyField(lua_State* L, int table, const char* name)
{
    lua_getfield(L, table, name);
    KeyWanted wanted = KeyWanted::Up;
    if (lua_type(L, -1) == LUA_TSTRING && std::strcmp(lua_tostring(L, -1), "toggled") == 0)
        wanted = KeyWanted::Toggled;
    else if (lua_toboolean(L, -1))
        wanted = KeyWanted::Down;
    lua_pop(L, 1);
    return wanted;
}

// Brings one key to the wanted state through presses and releases, as a
// user would: each press flips the toggle bit, so a key that is to be up
// and not toggled may need one more press and release.
void SetKey(int key, KeyWanted wanted)
{
    auto state = [key] { return static_cast<unsigned>(static_cast<unsigned short>(GetKeyState(key))); };
    if (wanted == KeyWanted::Down) {
        if (!(state() & 0x8000))
            CeSetKeyState(key, TRUE);
        return;
    }
    if (state() & 0x8000)
        CeSetKeyState(key, FALSE);
    bool toggled = (state() & 1) != 0;
    if (toggled != (wanted == KeyWanted::Toggled)) {
        CeSetKeyState(key, TRUE);
        CeSetKeyState(key, FALSE);
    }
}

CE_LUA_FUNCTION(UiKeys)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    struct Modifier {
        const char* name;
        int key;
    };
    static const Modifier kModifiers[] = { { "shift", VK_SHIFT }, { "ctrl", VK_CONTROL }, { "alt", VK_MENU } };
    for (const Modifier& modifier : kModifiers)
        SetKey(modifier.key, KeyField(L, 1, modifier.name));
    return 0;
}

struct KeyName {
    const char* name;
    int key;
};

const KeyName kKeyNames[] = {
    { "tab", VK_TAB },
    { "escape", VK_ESCAPE },
    { "return", VK_RETURN },
    { "space", VK_SPACE },
    { "back", VK_BACK },
    { "delete", VK_DELETE },
    { "insert", VK_INSERT },
    { "left", VK_LEFT },
    { "right", VK_RIGHT },
    { "up", VK_UP },
    { "down", VK_DOWN },
    { "home", VK_HOME },
    { "end", VK_END },
    { "prior", VK_PRIOR },
    { "next", VK_NEXT },
    { "shift", VK_SHIFT },
    { "ctrl", VK_CONTROL },
    { "alt", VK_MENU },
};

// The virtual key of a key name: the names above, "f1" to "f12", a letter
// or a digit; 0 for an unknown name.
int VirtualKey(const char* name)
{
    for (const KeyName& known : kKeyNames) {
        if (std::strcmp(known.name, name) == 0)
            return known.key;
    }
    size_t length = std::strlen(name);
    if (length == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return std::toupper(static_cast<unsigned char>(name[0]));
    if ((length == 2 || length == 3) && name[0] == 'f') {
        int number = std::atoi(name + 1);
        if (number >= 1 && number <= 12 && std::isdigit(static_cast<unsigned char>(name[1])))
            return VK_F1 + number - 1;
    }
    return 0;
}

// The name host.ui.key takes for a virtual key, or "" when it has none.
std::string KeyNameOf(WPARAM key)
{
    for (const KeyName& known : kKeyNames) {
        if (static_cast<WPARAM>(known.key) == key)
            return known.name;
    }
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
        return std::string(1, static_cast<char>(std::tolower(static_cast<int>(key))));
    if (key >= VK_F1 && key <= VK_F12)
        return "f" + std::to_string(key - VK_F1 + 1);
    return "";
}

// The focused window when it is the control's window or one inside it.
HWND FocusInside(HWND window)
{
    HWND focus = GetFocus();
    for (HWND w = focus; w; w = GetParent(w)) {
        if (w == window)
            return focus;
    }
    return nullptr;
}

void DeliverKey(HWND controlWindow, const MSG& key)
{
    HWND focus = FocusInside(controlWindow);
    if (!focus)
        return;
    if (!CeSendInput(focus, key.message, key.wParam, key.lParam) || key.message != WM_KEYDOWN || !IsWindow(focus))
        return;
    MSG typed = key;
    typed.hwnd = focus;
    TranslateMessage(&typed);
    MSG character {};
    while (PeekMessage(&character, focus, WM_CHAR, WM_CHAR, PM_REMOVE))
        CeSendInput(character.hwnd, character.message, character.wParam, character.lParam);
}

CE_LUA_FUNCTION(UiKey)
{
    static const char* const kDirections[] = { "down", "up", nullptr };
    const char* name = luaL_checkstring(L, 2);
    int direction = luaL_checkoption(L, 3, nullptr, kDirections);
    EmbeddedControl* control = CheckUiControl(L, 1, "host.ui.key");
    if (!control)
        return -1;
    int key = VirtualKey(name);
    if (!key) {
        PushError(L, CallError { E_INVALIDARG, std::string("unknown key name ") + name, "", "host.ui.key" });
        return -1;
    }
    // A key never reaches a control that takes no input (it or the form is
    // disabled): nothing is offered and the answer is S_FALSE.
    HWND window = control->ControlWindow();
    if (window && IsWindow(window) && !CeTakesInput(window)) {
        lua_pushinteger(L, static_cast<lua_Integer>(S_FALSE));
        return Finish(L, 1);
    }
    IOleInPlaceActiveObject* active = nullptr;
    HRESULT hr = control->Control()->QueryInterface(IID_IOleInPlaceActiveObject, reinterpret_cast<void**>(&active));
    if (FAILED(hr) || !active) {
        PushError(L, CallError { hr, "the control has no IOleInPlaceActiveObject", "", "host.ui.key" });
        return -1;
    }
    MSG message {};
    message.hwnd = control->ControlWindow();
    message.message = direction == 0 ? WM_KEYDOWN : WM_KEYUP;
    message.wParam = static_cast<WPARAM>(key);
    // A single press: repeat count 1; a release also has the previous-state
    // and transition bits.
    message.lParam = direction == 0 ? 0x00000001 : static_cast<LPARAM>(0xC0000001u);
    message.time = static_cast<DWORD>(GetTickCount());
    hr = active->TranslateAccelerator(&message);
    active->Release();
    // A key the control does not take as an accelerator goes on, as the
    // container's message loop sends it, to the window of the control that
    // has the focus (a combo box a tap focused), with the character a press
    // types.
    if (hr == S_FALSE && window && IsWindow(window))
        DeliverKey(window, message);
    lua_pushinteger(L, static_cast<lua_Integer>(static_cast<uint32_t>(hr)));
    return Finish(L, 1);
}

void PushAccelerators(lua_State* L, EmbeddedControl* control, lua_Integer* next)
{
    if (!control->Site())
        return;
    for (const AcceleratorRecord& record : control->Site()->Accelerators()) {
        lua_createtable(L, 0, 4);
        std::string name = KeyNameOf(record.wParam);
        if (name.empty())
            lua_pushinteger(L, static_cast<lua_Integer>(record.wParam));
        else
            lua_pushstring(L, name.c_str());
        lua_setfield(L, -2, "key");
        lua_pushinteger(L, static_cast<lua_Integer>(record.modifiers));
        lua_setfield(L, -2, "modifiers");
        lua_pushinteger(L, static_cast<lua_Integer>(record.wParam));
        lua_setfield(L, -2, "vk");
        if (record.message == WM_KEYDOWN)
            lua_pushliteral(L, "down");
        else if (record.message == WM_KEYUP)
            lua_pushliteral(L, "up");
        else
            lua_pushinteger(L, static_cast<lua_Integer>(record.message));
        lua_setfield(L, -2, "message");
        lua_rawseti(L, -2, ++*next);
    }
}

CE_LUA_FUNCTION(UiAccelerators)
{
    EmbeddedControl* only = nullptr;
    if (!lua_isnoneornil(L, 1)) {
        only = CheckUiControl(L, 1, "host.ui.accelerators");
        if (!only)
            return -1;
    }
    lua_newtable(L);
    lua_Integer next = 0;
    if (only) {
        PushAccelerators(L, only, &next);
        return 1;
    }
    for (EmbeddedControl* control : Container().controls)
        PushAccelerators(L, control, &next);
    return 1;
}

bool CheckRefusal(lua_State* L, int idx, const char* member, commctrl::Refusal* out)
{
    const char* name = luaL_checkstring(L, idx);
    std::optional<commctrl::Refusal> kind = commctrl::RefusalFromName(name);
    if (!kind) {
        PushError(L, CallError { E_INVALIDARG, std::string("unknown request kind ") + name, "", member });
        return false;
    }
    *out = *kind;
    return true;
}

CE_LUA_FUNCTION(UiRefuse)
{
    lua_Integer count = luaL_optinteger(L, 2, 1);
    commctrl::Refusal kind {};
    if (!CheckRefusal(L, 1, "host.ui.refuse", &kind))
        return -1;
    if (count < 0 || count > 0x7FFFFFFF) {
        PushError(L, CallError { E_INVALIDARG, "the count must be 0 or more", "", "host.ui.refuse" });
        return -1;
    }
    commctrl::RefuseRequests(kind, static_cast<int>(count));
    return 0;
}

CE_LUA_FUNCTION(UiRefusals)
{
    commctrl::Refusal kind {};
    if (!CheckRefusal(L, 1, "host.ui.refusals", &kind))
        return -1;
    lua_pushinteger(L, commctrl::PendingRefusals(kind));
    return 1;
}

const luaL_Reg kActionFunctions[] = {
    { "press", UiPress },
    { "tap", UiTap },
    { "dblclick", UiDblClick },
    { "choose", UiChoose },
    { "select", UiSelect },
    { "type", UiType },
    { "adornment", UiAdornment },
    { "mouse", UiMouse },
    { "keys", UiKeys },
    { "key", UiKey },
    { "accelerators", UiAccelerators },
    { "refuse", UiRefuse },
    { "refusals", UiRefusals },
    { nullptr, nullptr },
};

} // namespace

void OpenUiActions(lua_State* L)
{
    luaL_setfuncs(L, kActionFunctions, 0);
}

void ForgetPenState()
{
    g_penDown.clear();
}

} // namespace ce::host
