// Persistence: host.save, host.load and host.dirty through the object's
// IPersistStreamInit, IPersistPropertyBag or IPersistStorage.
#include "LuaHost.h"
#include "Utf.h"

#include <cstring>

namespace ce::host {

namespace {

enum class Kind { Stream, Bag, Storage };

bool ParseKind(const char* text, Kind* kind)
{
    if (std::strcmp(text, "stream") == 0)
        *kind = Kind::Stream;
    else if (std::strcmp(text, "bag") == 0)
        *kind = Kind::Bag;
    else if (std::strcmp(text, "storage") == 0)
        *kind = Kind::Storage;
    else
        return false;
    return true;
}

template <class I>
I* Query(IUnknown* object, REFIID iid)
{
    I* out = nullptr;
    if (FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&out))))
        return nullptr;
    return out;
}

void PushBytes(lua_State* L, BYTE* data, ULONG size)
{
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    CoTaskMemFree(data);
}

CE_LUA_FUNCTION(HostSave)
{
    bool failed = false;
    ObjectRef* ref = CheckLiveObject(L, 1, "host.save", &failed);
    if (failed)
        return -1;
    Kind kind;
    if (!ParseKind(luaL_checkstring(L, 2), &kind))
        return luaL_argerror(L, 2, "\"stream\", \"bag\" or \"storage\"");
    HRESULT hr = E_NOINTERFACE;
    const char* step = "the object does not persist that way";
    BYTE* data = nullptr;
    ULONG size = 0;
    IPropertyBag* bag = nullptr;
    if (kind == Kind::Stream) {
        if (auto* persist = Query<IPersistStreamInit>(ref->unknown, IID_IPersistStreamInit)) {
            IStream* stream = nullptr;
            hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
            if (SUCCEEDED(hr)) {
                hr = persist->Save(stream, TRUE);
                step = "Save failed";
                if (SUCCEEDED(hr))
                    hr = CeGetStreamBytes(stream, &data, &size);
                stream->Release();
            }
            persist->Release();
        }
    } else if (kind == Kind::Bag) {
        if (auto* persist = Query<IPersistPropertyBag>(ref->unknown, IID_IPersistPropertyBag)) {
            hr = CeCreatePropertyBag(&bag);
            if (SUCCEEDED(hr)) {
                hr = persist->Save(bag, TRUE, TRUE);
                step = "Save failed";
            }
            persist->Release();
        }
    } else {
        if (auto* persist = Query<IPersistStorage>(ref->unknown, IID_IPersistStorage)) {
            IStorage* storage = nullptr;
            hr = CeCreateMemoryStorage(&storage);
            if (SUCCEEDED(hr)) {
                hr = persist->Save(storage, TRUE);
                step = "Save failed";
                if (SUCCEEDED(hr)) {
                    persist->SaveCompleted(nullptr);
                    hr = CeGetStorageBytes(storage, &data, &size);
                }
                storage->Release();
            }
            persist->Release();
        }
    }
    if (FAILED(hr)) {
        if (bag)
            bag->Release();
        CoTaskMemFree(data);
        PushError(L, CallError { hr, step, "", "host.save" });
        return -1;
    }
    if (kind != Kind::Bag) {
        PushBytes(L, data, size);
        return 1;
    }
    ULONG count = 0;
    CePropertyBagCount(bag, &count);
    lua_createtable(L, 0, static_cast<int>(count));
    for (ULONG i = 0; i < count; ++i) {
        BSTR name = nullptr;
        VARIANT value;
        VariantInit(&value);
        if (SUCCEEDED(CePropertyBagItem(bag, i, &name, &value))) {
            std::string key = Utf16ToUtf8(std::u16string_view(name ? name : u"", name ? SysStringLen(name) : 0));
            lua_pushlstring(L, key.data(), key.size());
            PushVariant(L, value);
            lua_settable(L, -3);
        }
        SysFreeString(name);
        VariantClear(&value);
    }
    bag->Release();
    return 1;
}

CE_LUA_FUNCTION(HostLoad)
{
    bool failed = false;
    ObjectRef* ref = CheckLiveObject(L, 1, "host.load", &failed);
    if (failed)
        return -1;
    Kind kind;
    if (!ParseKind(luaL_checkstring(L, 2), &kind))
        return luaL_argerror(L, 2, "\"stream\", \"bag\" or \"storage\"");
    size_t length = 0;
    const char* bytes = nullptr;
    if (kind == Kind::Bag)
        luaL_checktype(L, 3, LUA_TTABLE);
    else
        bytes = luaL_checklstring(L, 3, &length);
    HRESULT hr = E_NOINTERFACE;
    const char* step = "the object does not persist that way";
    CallError error;
    if (kind == Kind::Stream) {
        if (auto* persist = Query<IPersistStreamInit>(ref->unknown, IID_IPersistStreamInit)) {
            IStream* stream = nullptr;
            hr = CeCreateStreamOnBytes(reinterpret_cast<const BYTE*>(bytes), static_cast<ULONG>(length), &stream);
            if (SUCCEEDED(hr)) {
                hr = persist->Load(stream);
                step = "Load failed";
                stream->Release();
            }
            persist->Release();
        }
    } else if (kind == Kind::Bag) {
        if (auto* persist = Query<IPersistPropertyBag>(ref->unknown, IID_IPersistPropertyBag)) {
            IPropertyBag* bag = nullptr;
            hr = CeCreatePropertyBag(&bag);
            if (SUCCEEDED(hr)) {
                lua_pushnil(L);
                while (SUCCEEDED(hr) && lua_next(L, 3)) {
                    if (lua_type(L, -2) == LUA_TSTRING) {
                        VARIANT value;
                        if (ToVariant(L, -1, &value, &error)) {
                            std::u16string name = Utf8ToUtf16(lua_tostring(L, -2));
                            hr = bag->Write(name.c_str(), &value);
                            VariantClear(&value);
                        } else {
                            hr = error.hr;
                            step = "a bag value cannot be passed";
                        }
                    }
                    lua_pop(L, 1);
                }
                if (SUCCEEDED(hr)) {
                    hr = persist->Load(bag, nullptr);
                    step = "Load failed";
                } else {
                    lua_pop(L, 1);
                }
                bag->Release();
            }
            persist->Release();
        }
    } else {
        if (auto* persist = Query<IPersistStorage>(ref->unknown, IID_IPersistStorage)) {
            IStorage* storage = nullptr;
            hr = CeCreateStorageOnBytes(reinterpret_cast<const BYTE*>(bytes), static_cast<ULONG>(length), &storage);
            step = "the data is not a storage";
            if (SUCCEEDED(hr)) {
                hr = persist->Load(storage);
                step = "Load failed";
                if (SUCCEEDED(hr))
                    persist->SaveCompleted(nullptr);
                storage->Release();
            }
            persist->Release();
        }
    }
    if (TakePendingEventError(L))
        return -1;
    if (FAILED(hr)) {
        error.hr = hr;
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
    HRESULT hr = E_NOINTERFACE;
    if (auto* persist = Query<IPersistStreamInit>(ref->unknown, IID_IPersistStreamInit)) {
        hr = persist->IsDirty();
        persist->Release();
    } else if (auto* storage = Query<IPersistStorage>(ref->unknown, IID_IPersistStorage)) {
        hr = storage->IsDirty();
        storage->Release();
    }
    if (FAILED(hr)) {
        PushError(L, CallError { hr, "the object cannot say whether it is dirty", "", "host.dirty" });
        return -1;
    }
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
