// host.ui: looking at the bar. The bar, a menu bar's menu and a combo box
// as the platform holds them, the drawing of the form, and host.imagelist.
#include "container/Utf.h"
#include "ui/HostUi.h"
#include "ui/Render.h"

#include "kernel/Kernel.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

namespace ce::host {

namespace {

// Image lists host.imagelist made and nobody destroyed yet.
std::vector<HIMAGELIST> g_imageLists;

// Turns a handle into the integer scripts see, with null becoming 0. HostDestroyImageList reverses
// the same cast, so both must change together.
lua_Integer HandleNumber(const void* handle)
{
    return static_cast<lua_Integer>(reinterpret_cast<uintptr_t>(handle));
}

// The length is passed explicitly, so text with embedded null characters reaches Lua whole.
void PushText(lua_State* L, std::u16string_view text)
{
    std::string utf8 = Utf16ToUtf8(text);
    lua_pushlstring(L, utf8.data(), utf8.size());
}

// Needs the target table on top of the stack. Pushing the value moves the table to -2, and
// lua_setfield pops the value, so the stack ends as it began.
void SetInteger(lua_State* L, const char* name, lua_Integer value)
{
    lua_pushinteger(L, value);
    lua_setfield(L, -2, name);
}

void SetBoolean(lua_State* L, const char* name, bool value)
{
    lua_pushboolean(L, value);
    lua_setfield(L, -2, name);
}

// Leaves one new table on the stack. Some keys depend on the button: tooltip is missing rather
// than empty when there is none, combo is set only for combo boxes, and menu and captions only for
// menu bars.
void PushButton(lua_State* L, const commctrl::ButtonView& button)
{
    lua_createtable(L, 0, 16);
    SetInteger(L, "id", button.id);
    // The separator the bar puts before its adornments belongs to no item:
    // it is the spacer, never a "separator".
    lua_pushstring(L, button.spacer ? "spacer" : commctrl::ButtonKindName(button.kind));
    lua_setfield(L, -2, "kind");
    SetInteger(L, "state", button.state);
    SetInteger(L, "style", button.style);
    SetInteger(L, "image", button.image);
    SetInteger(L, "x", button.x);
    SetInteger(L, "y", button.y);
    SetInteger(L, "w", button.w);
    SetInteger(L, "h", button.h);
    SetBoolean(L, "wrap", button.wrap);
    SetBoolean(L, "hidden", button.hidden);
    if (button.tooltip) {
        PushText(L, *button.tooltip);
        lua_setfield(L, -2, "tooltip");
    }
    SetInteger(L, "drawn_with", HandleNumber(button.drawnWith));
    if (button.kind == commctrl::ButtonKind::Combo)
        SetInteger(L, "combo", HandleNumber(button.combo));
    if (button.kind == commctrl::ButtonKind::MenuBar) {
        SetInteger(L, "menu", HandleNumber(button.menu));
        lua_createtable(L, static_cast<int>(button.captions.size()), 0);
        for (size_t i = 0; i < button.captions.size(); ++i) {
            PushText(L, button.captions[i]);
            // Lua lists start at 1, so captions[0] becomes entry 1. lua_rawseti pops the text and
            // leaves the captions table on top for the next round.
            lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
        }
        lua_setfield(L, -2, "captions");
    }
}

// Leaves one table on the stack. The plain fields go in while it is on top; the buttons list is
// then built above it and stored last.
void PushBar(lua_State* L, const commctrl::BarView& bar)
{
    lua_createtable(L, 0, 9);
    SetInteger(L, "rows", bar.rows);
    SetInteger(L, "height", bar.height);
    SetInteger(L, "width", bar.width);
    SetInteger(L, "imagelist", HandleNumber(bar.imageList));
    SetInteger(L, "own_imagelist", HandleNumber(bar.ownImageList));
    SetInteger(L, "button_width", bar.buttonWidth);
    SetInteger(L, "button_height", bar.buttonHeight);
    SetBoolean(L, "visible", bar.visible);
    lua_createtable(L, static_cast<int>(bar.buttons.size()), 0);
    for (size_t i = 0; i < bar.buttons.size(); ++i) {
        PushButton(L, bar.buttons[i]);
        lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    lua_setfield(L, -2, "buttons");
}

// Leaves a list of item tables on the stack and calls itself for submenus. The nested call leaves
// its list just above the current item, which is why lua_setfield can store it at -2.
void PushMenu(lua_State* L, const std::vector<commctrl::MenuItemView>& items)
{
    lua_createtable(L, static_cast<int>(items.size()), 0);
    for (size_t i = 0; i < items.size(); ++i) {
        const commctrl::MenuItemView& item = items[i];
        lua_createtable(L, 0, 4);
        PushText(L, item.text);
        lua_setfield(L, -2, "text");
        SetInteger(L, "id", item.id);
        SetInteger(L, "flags", item.flags);
        // Only popup entries get an items key. A script can thus tell an empty submenu, an empty
        // table, from a plain command, where the key is nil.
        if (item.flags & MF_POPUP) {
            PushMenu(L, item.items);
            lua_setfield(L, -2, "items");
        }
        lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
}

void PushCombo(lua_State* L, const commctrl::ComboView& combo)
{
    lua_createtable(L, 0, 6);
    lua_createtable(L, static_cast<int>(combo.texts.size()), 0);
    for (size_t i = 0; i < combo.texts.size(); ++i) {
        PushText(L, combo.texts[i]);
        lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    lua_setfield(L, -2, "texts");
    lua_createtable(L, static_cast<int>(combo.data.size()), 0);
    for (size_t i = 0; i < combo.data.size(); ++i) {
        lua_pushinteger(L, static_cast<lua_Integer>(combo.data[i]));
        lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    lua_setfield(L, -2, "data");
    SetInteger(L, "selection", combo.selection);
    PushText(L, combo.text);
    lua_setfield(L, -2, "text");
    SetInteger(L, "style", static_cast<lua_Integer>(combo.style));
    SetInteger(L, "window", HandleNumber(combo.window));
    SetBoolean(L, "dropped", combo.dropped);
    // The list key exists only while the list is open. Sizes come from the edges: left 10 and
    // right 110 give x 10 and w 100.
    if (combo.dropped) {
        // In bar client coordinates, as host.ui.tap takes them.
        lua_createtable(L, 0, 5);
        SetInteger(L, "x", combo.listRect.left);
        SetInteger(L, "y", combo.listRect.top);
        SetInteger(L, "w", combo.listRect.right - combo.listRect.left);
        SetInteger(L, "h", combo.listRect.bottom - combo.listRect.top);
        SetInteger(L, "item_height", combo.itemHeight);
        lua_setfield(L, -2, "list");
    }
}

// On success one table is returned. On failure an error is pushed and -1 returned, a pairing the
// other functions here follow too.
CE_LUA_FUNCTION(UiBar)
{
    HWND bar = nullptr;
    if (!CheckBarControl(L, 1, "host.ui.bar", &bar))
        return -1;
    std::optional<commctrl::BarView> view = commctrl::DescribeBar(bar);
    if (!view) {
        PushError(L, CallError { E_FAIL, "the command bar cannot be described", "", "host.ui.bar" });
        return -1;
    }
    PushBar(L, *view);
    return 1;
}

CE_LUA_FUNCTION(UiMenu)
{
    ItemButton found;
    if (!CheckItem(L, 1, "host.ui.menu", &found))
        return -1;
    // CheckItem accepts an item of any kind it can resolve, so the kind is tested before the menu
    // handle is used.
    if (found.button.kind != commctrl::ButtonKind::MenuBar) {
        PushError(L, CallError { E_INVALIDARG, "not a menu bar item", "", "host.ui.menu" });
        return -1;
    }
    std::optional<std::vector<commctrl::MenuItemView>> menu = commctrl::DescribeMenu(found.button.menu);
    if (!menu) {
        PushError(L, CallError { E_FAIL, "the menu bar has no live menu", "", "host.ui.menu" });
        return -1;
    }
    PushMenu(L, *menu);
    return 1;
}

CE_LUA_FUNCTION(UiCombo)
{
    ItemButton found;
    if (!CheckItem(L, 1, "host.ui.combo", &found))
        return -1;
    // The combo window handle has meaning only for a combo button, so other kinds are turned away
    // first.
    if (found.button.kind != commctrl::ButtonKind::Combo) {
        PushError(L, CallError { E_INVALIDARG, "not a combo box item", "", "host.ui.combo" });
        return -1;
    }
    std::optional<commctrl::ComboView> combo = commctrl::DescribeCombo(found.button.combo);
    if (!combo) {
        PushError(L, CallError { E_FAIL, "the combo box has no live window", "", "host.ui.combo" });
        return -1;
    }
    PushCombo(L, *combo);
    return 1;
}

// Uses the ProgID registered for the control's class. A control without IPersist, a class id or a
// registered ProgID is called "control", so the name is never missing from the drawing.
std::string NameOf(EmbeddedControl* control)
{
    IPersist* persist = nullptr;
    std::string name = "control";
    if (SUCCEEDED(control->Control()->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)))) {
        CLSID clsid {};
        LPOLESTR progId = nullptr;
        if (SUCCEEDED(persist->GetClassID(&clsid)) && SUCCEEDED(ProgIDFromCLSID(clsid, &progId)) && progId) {
            name = Utf16ToUtf8(progId);
            // ProgIDFromCLSID allocates the string with the COM task allocator, and the caller has
            // to free it.
            CoTaskMemFree(progId);
        }
        persist->Release();
    }
    return name;
}

// Takes a copy of all that RenderSvg needs for one control. Name and rectangle are filled in even
// without a command bar; the bar, its image lists, menus and combo boxes follow only when the bar
// can be described.
RenderedControl Capture(EmbeddedControl* control)
{
    RenderedControl out;
    out.name = NameOf(control);
    out.rect = FormRectOf(control);
    HWND bar = CommandBarOf(control);
    if (!bar)
        return out;
    // The picture is what the bar shows once it has painted what is pending,
    // so each button's image list is the one it is drawn with now.
    UpdateWindow(bar);
    out.bar = commctrl::DescribeBar(bar);
    RECT barRect {};
    RECT controlRect {};
    // Both rectangles are in screen coordinates, so their difference doesn't depend on where the
    // form stands. A bar at left 130 in a control at left 120 has offset 10.
    if (GetWindowRect(bar, &barRect) && GetWindowRect(control->ControlWindow(), &controlRect))
        out.barOffset = POINT { barRect.left - controlRect.left, barRect.top - controlRect.top };
    if (!out.bar)
        return out;
    // Several buttons may be drawn with the same list, so each handle is described once. Null
    // handles and lists that can't be described are left out of the map.
    auto addList = [&out](HIMAGELIST list) {
        if (!list || out.imageLists.count(list))
            return;
        if (std::optional<commctrl::ImageListView> view = commctrl::DescribeImageList(list))
            out.imageLists.emplace(list, std::move(*view));
    };
    addList(out.bar->imageList);
    addList(out.bar->ownImageList);
    for (const commctrl::ButtonView& button : out.bar->buttons) {
        addList(button.drawnWith);
        if (button.kind == commctrl::ButtonKind::MenuBar && button.menu && !out.menus.count(button.menu)) {
            // A menu that can't be described is simply missing from the map; the rest of the
            // control is still captured.
            if (auto menu = commctrl::DescribeMenu(button.menu))
                out.menus.emplace(button.menu, std::move(*menu));
        }
        if (button.kind != commctrl::ButtonKind::Combo || !button.combo)
            continue;
        std::optional<commctrl::ComboView> combo = commctrl::DescribeCombo(button.combo);
        if (!combo)
            continue;
        RenderedCombo rendered;
        rendered.view = std::move(*combo);
        // The enabled and visible states are kept beside the combo's description, so that the
        // renderer needs no live window.
        rendered.enabled = IsWindowEnabled(button.combo) != FALSE;
        rendered.visible = IsWindowVisible(button.combo) != FALSE;
        out.combos.emplace(button.combo, std::move(rendered));
    }
    return out;
}

// Compares from the last character backwards and ignores case, so "BAR.PNG" ends with ".png". The
// size test must come first, as std::equal would otherwise run past the beginning of text.
bool EndsWith(const std::string& text, const std::string& end)
{
    if (text.size() < end.size())
        return false;
    // std::tolower is undefined for negative values, which plain char may hold for non-ASCII
    // bytes, hence the casts.
    return std::equal(end.rbegin(), end.rend(), text.rbegin(),
        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

CE_LUA_FUNCTION(UiRender)
{
    // The Lua argument checks stand before any std::string or vector is made. They may leave the
    // function by a long jump, which would skip destructors.
    const char* pathArg = luaL_checkstring(L, 2);
    double scale = 1.0;
    bool controlArea = false;
    bool debug = false;
    if (!lua_isnoneornil(L, 3)) {
        luaL_checktype(L, 3, LUA_TTABLE);
        lua_getfield(L, 3, "scale");
        if (!lua_isnil(L, -1))
            scale = luaL_checknumber(L, -1);
        lua_pop(L, 1);
        lua_getfield(L, 3, "debug");
        debug = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        lua_getfield(L, 3, "area");
        if (!lua_isnil(L, -1)) {
            static const char* const kAreas[] = { "form", "control", nullptr };
            // luaL_checkoption returns the position in kAreas, so "control" gives 1 and "form" 0.
            // Any other text raises a Lua error.
            controlArea = luaL_checkoption(L, -1, nullptr, kAreas) == 1;
        }
        lua_pop(L, 1);
        // Written as a negated range so that NaN is refused too: every comparison with NaN is
        // false, which makes the whole test true.
        if (!(scale > 0 && scale <= 16))
            return luaL_error(L, "host.ui.render: scale must lie above 0 and at most 16");
    }
    EmbeddedControl* control = CheckUiControl(L, 1, "host.ui.render");
    if (!control)
        return -1;
    CallError error;
    error.member = "host.ui.render";
    std::string written;
    {
        std::string path = pathArg;
        RenderedForm form;
        HWND formWindow = control->Site() ? control->Site()->Form() : nullptr;
        RECT client {};
        if (formWindow && GetClientRect(formWindow, &client)) {
            form.width = client.right - client.left;
            form.height = client.bottom - client.top;
        }
        // Every live control on the form is captured, even when the area is a single control. The
        // area option changes only options.area, which is in the same form coordinates as the
        // captured rectangles.
        for (EmbeddedControl* each : Container().controls) {
            if (each->IsAlive())
                form.controls.push_back(Capture(each));
        }
        RenderOptions options;
        options.scale = scale;
        options.debug = debug;
        if (controlArea)
            options.area = FormRectOf(control);
        std::string svg = RenderSvg(form, options);
        std::string why;
        // Any name not ending in .png gets the SVG text itself, whatever its extension says.
        if (!EndsWith(path, ".png")) {
            if (WriteTextFile(path, svg, &why))
                written = path;
        } else {
            // The PNG is made from an SVG file written beside it: "a.png" goes through
            // "a.png.tmp.svg". With no converter, that file is renamed to "a.svg", and this is the
            // path the script gets back.
            std::string temporary = path + ".tmp.svg";
            if (WriteTextFile(temporary, svg, &why)) {
                ConvertResult converted = ConvertSvgToPng(temporary, path, &why);
                if (converted == ConvertResult::NoConverter) {
                    // Without a converter the drawing stays an SVG beside the PNG's name.
                    std::string svgPath = path.substr(0, path.size() - 4) + ".svg";
                    if (std::rename(temporary.c_str(), svgPath.c_str()) == 0)
                        written = svgPath;
                } else if (converted == ConvertResult::Done) {
                    written = path;
                }
                // Deletes the temporary drawing after a conversion, successful or not. After a
                // successful rename the name no longer exists and the call does nothing.
                std::remove(temporary.c_str());
            }
        }
        if (written.empty()) {
            error.hr = E_FAIL;
            error.description = why;
        }
    }
    if (written.empty()) {
        PushError(L, error);
        return -1;
    }
    lua_pushlstring(L, written.data(), written.size());
    return 1;
}

// Reads in binary mode, as PNG data would be altered by text mode on Windows. On failure *data may
// hold part of the file, so callers must go by the return value.
bool ReadPictureFile(const std::string& path, std::string* data, std::string* why)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        // The size is checked after each block, so a huge file is given up after at most one
        // buffer beyond the limit. A file of exactly CE_PICTURE_MAX_BYTES is still accepted.
        data->append(buffer, got);
        if (data->size() > CE_PICTURE_MAX_BYTES)
            break;
    }
    // The error flag belongs to the open stream and has to be read before fclose.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        *why = "cannot read " + path;
        return false;
    }
    if (data->size() > CE_PICTURE_MAX_BYTES) {
        *why = path + " is larger than a picture may be (" + std::to_string(CE_PICTURE_MAX_BYTES) + " bytes)";
        return false;
    }
    return true;
}

// One entry of host.imagelist's picture form: "standard" or a file.
bool AddPictureEntry(HIMAGELIST list, const std::string& entry, CallError* error)
{
    // The match is exact, so a file that is really called "standard" has to be given as
    // "./standard".
    if (entry == "standard") {
        if (CeImageListAddStandard(list, IDB_STD_SMALL_COLOR) < 0) {
            *error = CallError { E_OUTOFMEMORY, "the image list cannot hold the standard images", "", "host.imagelist" };
            return false;
        }
        return true;
    }
    std::string data;
    std::string why;
    if (!ReadPictureFile(entry, &data, &why)) {
        *error = CallError { E_INVALIDARG, why, "", "host.imagelist" };
        return false;
    }
    if (CeImageListAddPicture(list, data.data(), static_cast<UINT>(data.size())) >= 0)
        return true;
    // The last error separates a full image list from data that is no picture. It has to be read
    // right after the failed call, before another call can change it.
    if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY)
        *error = CallError { E_OUTOFMEMORY, "the image list cannot hold " + entry, "", "host.imagelist" };
    else
        *error = CallError { E_INVALIDARG, entry + " is neither an SVG nor a PNG picture", "", "host.imagelist" };
    return false;
}

// host.imagelist(count [, cx, cy]): count numbered images without pictures.
// host.imagelist(pictures [, cx, cy]): pictures is a file name or a list of
// them (SVG or PNG, one image each) where "standard" stands for the
// platform's standard toolbar images; images are numbered in that order.
CE_LUA_FUNCTION(HostImageList)
{
    // lua_type is used because lua_isstring also accepts numbers. The number 5 asks for five
    // images, while the string "5" names a picture file.
    bool pictures = lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TTABLE;
    lua_Integer count = pictures ? 0 : luaL_checkinteger(L, 1);
    lua_Integer cx = luaL_optinteger(L, 2, 16);
    // The height defaults to the width: host.imagelist(4, 24) makes images of 24 by 24, and with
    // no sizes they are 16 by 16.
    lua_Integer cy = luaL_optinteger(L, 3, cx);
    // The upper bounds also keep the later casts from lua_Integer to int and UINT from losing
    // digits.
    if (count < 0 || count > 0xFFFF || cx <= 0 || cx > 0xFFFF || cy <= 0 || cy > 0xFFFF) {
        PushError(L, CallError { E_INVALIDARG, "count, cx and cy must be sizes (count 0 or more, cx and cy above 0)",
            "", "host.imagelist" });
        return -1;
    }
    std::vector<std::string> entries;
    if (lua_type(L, 1) == LUA_TSTRING) {
        entries.emplace_back(lua_tostring(L, 1));
    } else if (pictures) {
        lua_Integer n = luaL_len(L, 1);
        for (lua_Integer i = 1; i <= n; ++i) {
            // lua_geti pushes the value and returns its type. Numbers are refused rather than
            // converted, and the test guarantees that lua_tostring below returns text. Each path
            // pops the value again.
            if (lua_geti(L, 1, i) != LUA_TSTRING) {
                lua_pop(L, 1);
                PushError(L, CallError { E_INVALIDARG, "picture " + std::to_string(i) + " is not a file name",
                    "", "host.imagelist" });
                return -1;
            }
            entries.emplace_back(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
    }
    // In the picture form count is 0, so the list starts empty and grows by four images at a time
    // as entries are added.
    HIMAGELIST list = ImageList_Create(static_cast<int>(cx), static_cast<int>(cy), ILC_COLOR | ILC_MASK,
        static_cast<int>(count), 4);
    if (!list) {
        PushError(L, CallError { E_OUTOFMEMORY, "the image list cannot be made", "", "host.imagelist" });
        return -1;
    }
    // ImageList_Create only reserves room and leaves the list empty. Setting the count is what
    // makes the numbers 0 to count - 1 valid.
    if (!pictures && !ImageList_SetImageCount(list, static_cast<UINT>(count))) {
        ImageList_Destroy(list);
        PushError(L, CallError { E_OUTOFMEMORY, "the image list cannot hold the images", "", "host.imagelist" });
        return -1;
    }
    // Entries are added in order, which fixes their image numbers. One bad entry destroys the
    // whole list, so a script never receives a half-filled one.
    for (const std::string& entry : entries) {
        CallError error;
        if (!AddPictureEntry(list, entry, &error)) {
            ImageList_Destroy(list);
            PushError(L, error);
            return -1;
        }
    }
    // Registered only once complete. The failure paths above destroy the list themselves, and
    // CloseUi must not destroy it a second time.
    g_imageLists.push_back(list);
    lua_pushinteger(L, HandleNumber(list));
    return 1;
}

// Returns whether the list was destroyed. The handle leaves g_imageLists first, or CloseUi would
// destroy it again, possibly after Windows had given the same handle to another list.
CE_LUA_FUNCTION(HostDestroyImageList)
{
    lua_Integer number = luaL_checkinteger(L, 1);
    auto list = reinterpret_cast<HIMAGELIST>(static_cast<uintptr_t>(number));
    auto found = std::find(g_imageLists.begin(), g_imageLists.end(), list);
    if (found != g_imageLists.end())
        g_imageLists.erase(found);
    lua_pushboolean(L, ImageList_Destroy(list) != FALSE);
    return 1;
}

// luaL_setfuncs reads entries until the null pair, so new functions must be added above it.
const luaL_Reg kViewFunctions[] = {
    { "bar", UiBar },
    { "menu", UiMenu },
    { "combo", UiCombo },
    { "render", UiRender },
    { nullptr, nullptr },
};

const luaL_Reg kHostFunctions[] = {
    { "imagelist", HostImageList },
    { "destroy_imagelist", HostDestroyImageList },
    { nullptr, nullptr },
};

} // namespace

// Expects the host.ui table on top of the stack and leaves it there.
void OpenUiViews(lua_State* L)
{
    luaL_setfuncs(L, kViewFunctions, 0);
}

// Expects the host table on top of the stack. Its own functions go in first, then a new table is
// filled by OpenUiActions and OpenUiViews and stored as "ui". Both must leave the stack balanced,
// or lua_setfield would store the wrong value.
void OpenUi(lua_State* L)
{
    luaL_setfuncs(L, kHostFunctions, 0);
    lua_newtable(L);
    OpenUiActions(L);
    OpenUiViews(L);
    lua_setfield(L, -2, "ui");
}

// Destroys the image lists scripts left behind and resets the state kept outside Lua, so that it
// doesn't carry over to a later session. Clearing the vector makes a second call harmless to lists
// already destroyed.
void CloseUi()
{
    for (HIMAGELIST list : g_imageLists)
        ImageList_Destroy(list);
    g_imageLists.clear();
    commctrl::ClearRefusals();
    ForgetPenState();
    CeResetKeyState();
}

} // namespace ce::host
