// The script's side of the form and the controls on it (container/):
// host.create, host.destroy, host.set_rect, host.rect, host.set_extent,
// host.extent, host.closed and host.form.
#include "bridge/LuaHost.h"

#include "container/Container.h"
#include "container/EmbeddedControl.h"
#include "container/Events.h"
#include "container/Servers.h"
#include "container/Utf.h"

#include <optional>

namespace ce::host {

namespace {

// Resolves a script argument to its site for the functions below. On failure it returns nullptr
// with *failed set and an error value on the Lua stack, so the caller must return -1 at once and
// push nothing more.
EmbeddedControl* CheckControl(lua_State* L, int idx, const char* member, ObjectRef** refOut, bool* failed)
{
    ObjectRef* ref = CheckLiveObject(L, idx, member, failed);
    if (*failed)
        return nullptr;
    // Being a live object is not enough: a value without a site, or whose site is no longer alive,
    // cannot be placed or sized on the form.
    if (!ref->site || !ref->site->IsAlive()) {
        PushError(L, CallError { E_INVALIDARG, "not a control on the form (made by host.create)", "", member });
        *failed = true;
        return nullptr;
    }
    if (refOut)
        *refOut = ref;
    return ref->site;
}

// Reads one integer field of the table and leaves the stack as it found it. An absent field gives
// the fallback; a wrong type raises a Lua error and does not return.
lua_Integer FieldOr(lua_State* L, int table, const char* name, lua_Integer fallback)
{
    lua_getfield(L, table, name);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return fallback;
    }
    // Any number with an integer value (100.0 as well as 100), as
    // host.set_rect takes them.
    int isInteger = 0;
    lua_Integer value = lua_tointegerx(L, -1, &isInteger);
    // lua_tointegerx also converts strings such as "100", so the type is tested too; 100.5 already
    // fails the first test.
    if (!isInteger || lua_type(L, -1) != LUA_TNUMBER)
        luaL_error(L, "host.create: the rectangle's %s must be an integer", name);
    lua_pop(L, 1);
    return value;
}

// Builds the control, then settles the outcome in a fixed order: an error raised by an event
// handler during creation comes first, then a failed HRESULT, and only then is the control listed
// and handed to the script.
CE_LUA_FUNCTION(HostCreate)
{
    const char* progId = luaL_checkstring(L, 1);
    RECT rect { 0, 0, 320, 240 };
    std::optional<std::string> state;
    if (!lua_isnoneornil(L, 2)) {
        luaL_checktype(L, 2, LUA_TTABLE);
        // A stream state from host.save, loaded before the control is
        // activated, as a container opening a saved form does.
        if (lua_getfield(L, 2, "state") != LUA_TNIL) {
            size_t length = 0;
            const char* bytes = luaL_checklstring(L, -1, &length);
            // Copied because the bytes belong to the Lua string, which may be collected once it is
            // popped.
            state.emplace(bytes, length);
        }
        lua_pop(L, 1);
        auto x = static_cast<LONG>(FieldOr(L, 2, "x", 0));
        auto y = static_cast<LONG>(FieldOr(L, 2, "y", 0));
        auto w = static_cast<LONG>(FieldOr(L, 2, "width", 320));
        auto h = static_cast<LONG>(FieldOr(L, 2, "height", 240));
        // RECT holds corners, not a size: x 10, y 20, width 100 and no height give { 10, 20, 110,
        // 260 }.
        rect = RECT { x, y, x + w, y + h };
    }
    CLSID clsid {};
    HRESULT hr = S_OK;
    EmbeddedControl* site = nullptr;
    CallError error;
    error.member = "host.create";
    {
        std::u16string wide = Utf8ToUtf16(progId);
        hr = CLSIDFromProgID(wide.c_str(), &clsid);
        if (FAILED(hr)) {
            error.description = std::string("unknown ProgID ") + progId;
        } else {
            std::string why;
            HWND form = Form();
            if (!form) {
                hr = E_FAIL;
                why = "the form window could not be made";
            } else if (!CheckRegistration(clsid, &why)) {
                hr = REGDB_E_INVALIDVALUE;
            } else {
                hr = EmbeddedControl::Create(form, clsid, rect, &site, &why, state ? &*state : nullptr);
            }
            if (FAILED(hr))
                error.description = std::string(progId) + ": " + why;
        }
    }
    // Even a successful creation is undone when a handler failed: the script gets no value to
    // destroy it with, and the form's list does not hold the site yet, so the creation reference
    // is released here.
    if (TakePendingEventError(L)) {
        if (site) {
            site->Destroy();
            site->Release();
        }
        return -1;
    }
    if (FAILED(hr)) {
        error.hr = hr;
        PushError(L, error);
        return -1;
    }
    // The form's list keeps the creation reference; the value takes its own.
    Container().controls.push_back(site);
    site->AddRef();
    PushObject(L, site->Control(), site);
    return 1;
}

// Destroys the control on the form and empties the script's value. A value whose object is already
// gone is accepted and does nothing.
CE_LUA_FUNCTION(HostDestroy)
{
    ObjectRef* ref = ToObject(L, 1);
    if (!ref)
        return luaL_typeerror(L, 1, "control");
    if (!ref->unknown)
        return 0;
    if (!ref->site) {
        PushError(L, CallError { E_INVALIDARG, "not a control on the form (made by host.create)", "", "host.destroy" });
        return -1;
    }
    // Must come before ReleaseObjectRef, as the identity that finds the connections is taken from
    // the reference.
    DisconnectAll(IdentityOf(*ref));
    DestroyControl(ref->site);
    ReleaseObjectRef(*ref);
    // Checked last, so the control is gone even when a handler's error is raised from here.
    if (TakePendingEventError(L))
        return -1;
    return 0;
}

// Takes x, y, width and height: 10, 20, 100, 50 becomes the corners { 10, 20, 110, 70 }. A
// handler's error is reported ahead of a failure of SetRect itself.
CE_LUA_FUNCTION(HostSetRect)
{
    bool failed = false;
    EmbeddedControl* site = CheckControl(L, 1, "host.set_rect", nullptr, &failed);
    if (failed)
        return -1;
    auto x = static_cast<LONG>(luaL_checkinteger(L, 2));
    auto y = static_cast<LONG>(luaL_checkinteger(L, 3));
    auto w = static_cast<LONG>(luaL_checkinteger(L, 4));
    auto h = static_cast<LONG>(luaL_checkinteger(L, 5));
    HRESULT hr = site->SetRect(RECT { x, y, x + w, y + h });
    if (TakePendingEventError(L))
        return -1;
    if (FAILED(hr)) {
        PushError(L, CallError { hr, "", "", "host.set_rect" });
        return -1;
    }
    return 0;
}

// Returns x, y, width and height in form client coordinates, measured from the control's real
// window where there is one and otherwise taken from the rectangle the site keeps.
CE_LUA_FUNCTION(HostRect)
{
    bool failed = false;
    EmbeddedControl* site = CheckControl(L, 1, "host.rect", nullptr, &failed);
    if (failed)
        return -1;
    HWND window = site->ControlWindow();
    RECT r {};
    if (window && GetWindowRect(window, &r)) {
        POINT corners[2] = { { r.left, r.top }, { r.right, r.bottom } };
        // GetWindowRect answers in screen coordinates. With the form's client origin at (100, 50),
        // a corner at (110, 70) becomes (10, 20).
        ScreenToClient(ExistingForm(), &corners[0]);
        ScreenToClient(ExistingForm(), &corners[1]);
        r = RECT { corners[0].x, corners[0].y, corners[1].x, corners[1].y };
    } else {
        r = site->PositionRect();
    }
    lua_pushinteger(L, r.left);
    lua_pushinteger(L, r.top);
    lua_pushinteger(L, r.right - r.left);
    lua_pushinteger(L, r.bottom - r.top);
    return 4;
}

CE_LUA_FUNCTION(HostSetExtent)
{
    bool failed = false;
    EmbeddedControl* site = CheckControl(L, 1, "host.set_extent", nullptr, &failed);
    if (failed)
        return -1;
    // OLE extents are in HIMETRIC units, hundredths of a millimetre, not pixels: 2540 is one inch.
    SIZEL size { static_cast<LONG>(luaL_checkinteger(L, 2)), static_cast<LONG>(luaL_checkinteger(L, 3)) };
    HRESULT hr = site->OleObject()->SetExtent(DVASPECT_CONTENT, &size);
    if (TakePendingEventError(L))
        return -1;
    if (FAILED(hr)) {
        PushError(L, CallError { hr, "the control refused the extent", "", "host.set_extent" });
        return -1;
    }
    return 0;
}

// Returns the width and height the control itself reports, in the same HIMETRIC units as
// host.set_extent, so they are not comparable with host.rect.
CE_LUA_FUNCTION(HostExtent)
{
    bool failed = false;
    EmbeddedControl* site = CheckControl(L, 1, "host.extent", nullptr, &failed);
    if (failed)
        return -1;
    SIZEL size {};
    HRESULT hr = site->OleObject()->GetExtent(DVASPECT_CONTENT, &size);
    if (FAILED(hr)) {
        PushError(L, CallError { hr, "", "", "host.extent" });
        return -1;
    }
    lua_pushinteger(L, size.cx);
    lua_pushinteger(L, size.cy);
    return 2;
}

CE_LUA_FUNCTION(HostClosed)
{
    lua_pushboolean(L, FormClosed());
    return 1;
}

CE_LUA_FUNCTION(HostForm)
{
    HWND form = Form();
    // The window handle goes to the script as a plain integer, 0 if there is no form window; it
    // carries no ownership.
    lua_pushinteger(L, static_cast<lua_Integer>(reinterpret_cast<ULONG_PTR>(form)));
    return 1;
}

const luaL_Reg kEmbeddingFunctions[] = {
    { "create", HostCreate },
    { "destroy", HostDestroy },
    { "set_rect", HostSetRect },
    { "rect", HostRect },
    { "set_extent", HostSetExtent },
    { "extent", HostExtent },
    { "closed", HostClosed },
    { "form", HostForm },
    { nullptr, nullptr },
};

} // namespace

// Expects the table that receives the functions on top of the stack and leaves it there.
void OpenEmbedding(lua_State* L)
{
    luaL_setfuncs(L, kEmbeddingFunctions, 0);
}

} // namespace ce::host
