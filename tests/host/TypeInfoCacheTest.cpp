// ctlhost's memory of an object's type information: a lookup that failed
// once (an allocation, say) is asked again, so a method keeps being called
// as a method; an object that has no type information is asked once. Also
// the conversion of a table that holds itself as an array.
#include "bridge/LuaHost.h"

#include "oleaut/TypeInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ce::host;

namespace {

const IID kIid = { 0x5D2A7E10, 0x3C41, 0x4B8F, { 0x9A, 0x01, 0x6E, 0x2D, 0x7B, 0x3C, 0x11, 0x42 } };
constexpr ce::DispMember kMembers[] = {
    ce::Event(3, u"Add", { { u"Value", VT_I4 } }),
};
constexpr ce::InterfaceDesc kInterface { &kIid, u"IFlaky", ce::InterfaceKind::Dispatch, kMembers };

// An object whose GetTypeInfo fails the first `failures` times.
class Flaky final : public IDispatch {
public:
    explicit Flaky(int failures, bool hasTypeInfo = true)
        : m_failures(failures)
        , m_hasTypeInfo(hasTypeInfo)
    {
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        ++countCalls;
        *count = m_hasTypeInfo ? 1 : 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        *info = nullptr;
        if (m_failures > 0) {
            --m_failures;
            return E_OUTOFMEMORY;
        }
        return ce::CreateTypeInfo(kInterface, info);
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override
    {
        if (std::u16string(names[0]) == u"Add") {
            ids[0] = 3;
            return S_OK;
        }
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
        UINT*) override
    {
        if (id != 3)
            return DISP_E_MEMBERNOTFOUND;
        calls.push_back(flags);
        // Add is a method with one argument; as a property get it has none.
        if (!(flags & DISPATCH_METHOD) || params->cArgs != 1)
            return DISP_E_BADPARAMCOUNT;
        if (result) {
            VariantInit(result);
            result->vt = VT_I4;
            result->lVal = params->rgvarg[0].lVal + 1;
        }
        return S_OK;
    }
    std::vector<WORD> calls;
    int countCalls { 0 };

private:
    int m_failures;
    bool m_hasTypeInfo;
    ULONG m_refs { 1 };
};

class TypeInfoCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        lua_newtable(L);
        OpenValues(L);
        OpenObjects(L);
        lua_setglobal(L, "host");
    }
    void TearDown() override { lua_close(L); }
    // Runs `obj:Add(n)` with the object as global `obj`; the result or the error text.
    std::string CallAdd(Flaky& object, int n)
    {
        PushObject(L, &object);
        lua_setglobal(L, "obj");
        std::string code = "return tostring(obj:Add(" + std::to_string(n) + "))";
        std::string text;
        if (luaL_dostring(L, code.c_str()) == LUA_OK) {
            text = lua_tostring(L, -1);
        } else {
            const char* message = luaL_tolstring(L, -1, nullptr);
            text = std::string("error: ") + (message ? message : "?");
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        lua_pushnil(L);
        lua_setglobal(L, "obj");
        lua_gc(L, LUA_GCCOLLECT);
        return text;
    }
    lua_State* L { nullptr };
};

// After one failed lookup the same object value asks again and calls Add as
// a method, not as a property get.
TEST_F(TypeInfoCache, AFailedLookupIsAskedAgain)
{
    Flaky object(1);
    PushObject(L, &object);
    lua_setglobal(L, "obj");
    ASSERT_EQ(luaL_dostring(L, "ok1, first = pcall(function() return obj:Add(1) end)\n"
                               "return tostring(obj:Add(41))"),
        LUA_OK)
        << lua_tostring(L, -1);
    EXPECT_STREQ(lua_tostring(L, -1), "42");
    lua_pop(L, 1);
    ASSERT_FALSE(object.calls.empty());
    EXPECT_TRUE(object.calls.back() & DISPATCH_METHOD) << "the second call went out as a property get";
    lua_pushnil(L);
    lua_setglobal(L, "obj");
    lua_gc(L, LUA_GCCOLLECT);
}

// Without failures the method works from the first call, and an object that
// has no type information is asked only once however often it is used.
TEST_F(TypeInfoCache, AnswersAreKept)
{
    Flaky object(0);
    EXPECT_EQ(CallAdd(object, 1), "2");
    Flaky none(0, false);
    PushObject(L, &none);
    lua_setglobal(L, "obj");
    for (int i = 0; i < 3; ++i)
        luaL_dostring(L, "pcall(function() return obj.Add end)"), lua_settop(L, 0);
    EXPECT_EQ(none.countCalls, 1);
    lua_pushnil(L);
    lua_setglobal(L, "obj");
    lua_gc(L, LUA_GCCOLLECT);
}

class HostValues : public TypeInfoCache { };

// An array that holds itself is refused, not followed until the stack ends.
TEST_F(HostValues, AnArrayHoldingItselfIsRefused)
{
    ASSERT_EQ(luaL_dostring(L, "local t = { vt = 0x200C, n = 1 }; t[1] = t; return t"), LUA_OK);
    VARIANT v;
    CallError error;
    EXPECT_FALSE(ToVariant(L, -1, &v, &error));
    EXPECT_EQ(error.hr, E_INVALIDARG);
    EXPECT_EQ(v.vt, VT_EMPTY);
    lua_pop(L, 1);
}

} // namespace
