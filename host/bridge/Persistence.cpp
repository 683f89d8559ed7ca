// The script's side of persistence (container/Persistence.h): host.save,
// host.load and host.dirty.
#include "bridge/LuaHost.h"

#include "container/Persistence.h"
#include "container/Utf.h"

namespace ce::host {

namespace {

// Returns a string for a stream or storage and a table of names and values for a bag.
CE_LUA_FUNCTION(HostSave)
{
    bool failed = false;
    ObjectRef* ref = CheckLiveObject(L, 1, "host.save", &failed);
    if (failed)
        return -1;
    PersistKind kind;
    // These checks leave by longjmp, so they stand before the std::string below is built.
    if (!ParsePersistKind(luaL_checkstring(L, 2), &kind))
        return luaL_argerror(L, 2, "\"stream\", \"bag\" or \"storage\"");
    const char* step = nullptr;
    std::string bytes;
    IPropertyBag* bag = nullptr;
    HRESULT hr = SaveState(ref->unknown, kind, &bytes, &bag, &step);
    if (FAILED(hr)) {
        PushError(L, CallError { hr, step, "", "host.save" });
        return -1;
    }
    // The explicit length keeps zero bytes inside the saved state.
    if (kind != PersistKind::Bag) {
        lua_pushlstring(L, bytes.data(), bytes.size());
        return 1;
    }
    ULONG count = 0;
    CePropertyBagCount(bag, &count);
    // The count only presizes the table; an item that cannot be read is left out.
    lua_createtable(L, 0, static_cast<int>(count));
    for (ULONG i = 0; i < count; ++i) {
        BSTR name = nullptr;
        VARIANT value;
        VariantInit(&value);
        if (SUCCEEDED(CePropertyBagItem(bag, i, &name, &value))) {
            std::string key = BstrToUtf8(name);
            lua_pushlstring(L, key.data(), key.size());
            PushVariant(L, value);
            lua_settable(L, -3);
        }
        // Runs for a failed item too: a null name and an empty VARIANT are both fine to free.
        SysFreeString(name);
        VariantClear(&value);
    }
    bag->Release();
    return 1;
}

// Takes the same kinds as host.save, with a table as argument 3 for a bag and a string otherwise.
// Returns nothing on success.
CE_LUA_FUNCTION(HostLoad)
{
    bool failed = false;
    ObjectRef* ref = CheckLiveObject(L, 1, "host.load", &failed);
    if (failed)
        return -1;
    PersistKind kind;
    if (!ParsePersistKind(luaL_checkstring(L, 2), &kind))
        return luaL_argerror(L, 2, "\"stream\", \"bag\" or \"storage\"");
    size_t length = 0;
    const char* bytes = nullptr;
    // Argument errors jump out from here, before the CallError and its strings exist.
    if (kind == PersistKind::Bag)
        luaL_checktype(L, 3, LUA_TTABLE);
    else
        bytes = luaL_checklstring(L, 3, &length);
    HRESULT hr = S_OK;
    const char* step = nullptr;
    CallError error;
    if (kind == PersistKind::Bag) {
        // The table's string keys and their values, written into the bag.
        auto fill = [L, &error](IPropertyBag* bag, const char** fillStep) {
            HRESULT result = S_OK;
            // The nil key starts the walk. The table is addressed as 3, not from the top, because
            // the stack grows during it.
            lua_pushnil(L);
            while (SUCCEEDED(result) && lua_next(L, 3)) {
                // Testing the type first matters: lua_tostring would turn a number key into a
                // string in place and confuse lua_next. Other keys are skipped.
                if (lua_type(L, -2) == LUA_TSTRING) {
                    VARIANT value;
                    if (ToVariant(L, -1, &value, &error)) {
                        std::u16string name = Utf8ToUtf16(lua_tostring(L, -2));
                        result = bag->Write(name.c_str(), &value);
                        VariantClear(&value);
                    } else {
                        result = error.hr;
                        *fillStep = "a bag value cannot be passed";
                    }
                }
                // Drops the value and leaves the key, which lua_next needs to go on.
                lua_pop(L, 1);
            }
            // After a failure lua_next is not called again, so the last key is still on the stack;
            // a finished walk has already popped it.
            if (FAILED(result))
                lua_pop(L, 1);
            return result;
        };
        hr = LoadBag(ref->unknown, fill, &step);
    } else {
        // The view borrows Lua's own bytes, which stay valid while the string is argument 3.
        hr = LoadState(ref->unknown, kind, std::string_view(bytes, length), &step);
    }
    // An error raised by a script handler during the load comes first, even when the load itself
    // succeeded.
    if (TakePendingEventError(L))
        return -1;
    if (FAILED(hr)) {
        error.hr = hr;
        // The failed step replaces any text ToVariant left; its HRESULT survives through hr.
        error.description = step;
        error.member = "host.load";
        PushError(L, error);
        return -1;
    }
    return 0;
}

CE_LUA_FUNCTION(HostDirty)
{
    bool failed = false;
    ObjectRef* ref = CheckLiveObject(L, 1, "host.dirty", &failed);
    if (failed)
        return -1;
    HRESULT hr = IsDirty(ref->unknown);
    if (FAILED(hr)) {
        PushError(L, CallError { hr, "the object cannot say whether it is dirty", "", "host.dirty" });
        return -1;
    }
    // S_FALSE, the answer for an unchanged object, is a success code as well, so only S_OK counts
    // as dirty.
    lua_pushboolean(L, hr == S_OK);
    return 1;
}

const luaL_Reg kPersistenceFunctions[] = {
    { "save", HostSave },
    { "load", HostLoad },
    { "dirty", HostDirty },
    { nullptr, nullptr },
};

} // namespace

void OpenPersistence(lua_State* L)
{
    luaL_setfuncs(L, kPersistenceFunctions, 0);
}

} // namespace ce::host
