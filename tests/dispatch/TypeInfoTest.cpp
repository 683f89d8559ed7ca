// Type information over descriptions: the interface walk a container does,
// a class with its default source interface, and the library.
#include "TestObjects.h"

#include "kernel/Kernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using test::TestObject;

namespace {

std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

const char* KindName(INVOKEKIND kind)
{
    switch (kind) {
    case INVOKE_FUNC:
        return "method";
    case INVOKE_PROPERTYGET:
        return "get";
    case INVOKE_PROPERTYPUT:
        return "put";
    case INVOKE_PROPERTYPUTREF:
        return "putref";
    }
    return "?";
}

// One line per function: "kind id name(param:vt[?], ...) -> vt", '?' marking
// an optional parameter; names come from GetNames.
std::vector<std::string> Walk(ITypeInfo* info)
{
    std::vector<std::string> lines;
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr)))
        return lines;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        EXPECT_EQ(info->GetFuncDesc(i, &func), S_OK);
        if (!func)
            break;
        BSTR names[ce::kMaxDispParams + 1] = {};
        UINT count = 0;
        EXPECT_EQ(info->GetNames(func->memid, names, ce::kMaxDispParams + 1, &count), S_OK);
        EXPECT_EQ(func->funckind, FUNC_DISPATCH);
        std::string line = std::string(KindName(func->invkind)) + " " + std::to_string(func->memid) + " "
            + Narrow(Text(names[0])) + "(";
        for (SHORT p = 0; p < func->cParams; ++p) {
            const ELEMDESC& param = func->lprgelemdescParam[p];
            if (p > 0)
                line += ", ";
            line += (static_cast<UINT>(p + 1) < count ? Narrow(Text(names[p + 1])) : std::string("_")) + ":"
                + std::to_string(param.tdesc.vt);
            if (param.tdesc.vt == VT_SAFEARRAY)
                line += "of" + std::to_string(param.tdesc.lptdesc->vt);
            if (param.paramdesc.wParamFlags & PARAMFLAG_FOPT)
                line += "?";
        }
        line += ") -> " + std::to_string(func->elemdescFunc.tdesc.vt);
        lines.push_back(line);
        for (UINT n = 0; n < count; ++n)
            SysFreeString(names[n]);
        info->ReleaseFuncDesc(func);
    }
    info->ReleaseTypeAttr(attr);
    return lines;
}

TEST(TypeInfoTest, AnInterfaceIsADualDispinterfaceWithOneFunctionPerTableEntry)
{
    ITypeInfo* info = nullptr;
    ASSERT_EQ(ce::CreateTypeInfo(test::kTestObjectDesc, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    EXPECT_TRUE(IsEqualGUID(attr->guid, kIidTestObject));
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDISPATCHABLE);
    EXPECT_EQ(attr->cFuncs, std::size(test::kTestMembers));
    EXPECT_EQ(attr->cVars, 0);
    EXPECT_EQ(attr->memidConstructor, MEMBERID_NIL);
    info->ReleaseTypeAttr(attr);
    info->Release();
}

TEST(TypeInfoTest, TheWalkListsKindsParameterNamesAndTypes)
{
    ITypeInfo* info = nullptr;
    ASSERT_EQ(ce::CreateTypeInfo(test::kTestObjectDesc, &info), S_OK);
    std::vector<std::string> lines = Walk(info);
    const std::vector<std::string> expected = {
        "get 1 Count() -> 3",
        "put 1 Count(_:3) -> 24",
        "get 2 Text() -> 8",
        "put 2 Text(_:8) -> 24",
        "get 3 Flag() -> 11",
        "put 3 Flag(_:11) -> 24",
        "get 4 Width() -> 4",
        "put 4 Width(_:4) -> 24",
        "get 5 Ratio() -> 5",
        "put 5 Ratio(_:5) -> 24",
        "get 6 Value() -> 12",
        "put 6 Value(_:12) -> 24",
        "get 7 Child() -> 9",
        "put 7 Child(_:9) -> 24",
        "get 8 Height() -> 2",
        "get 9 Item(Index:3) -> 3",
        "put 9 Item(Index:3, _:3) -> 24",
        "put 10 WriteOnly(_:3) -> 24",
        "method 11 Add(Kind:12, Key:12?, Position:12?) -> 3",
        "method 12 Concat(Text:8, Number:3) -> 8",
        "method 13 Scale(Factor:5, Times:3?) -> 5",
        "method 14 Fail() -> 24",
        "method 15 Reset() -> 24",
        "put 16 Data(_:12) -> 24",
    };
    EXPECT_EQ(lines, expected);
    info->Release();
}

TEST(TypeInfoTest, NamesAndDocumentationComeFromTheDescription)
{
    ITypeInfo* info = nullptr;
    ASSERT_EQ(ce::CreateTypeInfo(test::kTestObjectDesc, &info), S_OK);
    BSTR name = nullptr;
    BSTR doc = nullptr;
    DWORD context = 7;
    BSTR helpFile = reinterpret_cast<BSTR>(1);
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc, &context, &helpFile), S_OK);
    EXPECT_EQ(Text(name), u"ITestObject");
    EXPECT_EQ(Text(doc), u"A test object");
    EXPECT_EQ(context, 0u);
    EXPECT_EQ(helpFile, nullptr);
    SysFreeString(name);
    SysFreeString(doc);
    ASSERT_EQ(info->GetDocumentation(test::kConcat, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), u"Concat");
    SysFreeString(name);
    EXPECT_EQ(info->GetDocumentation(4242, &name, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);

    // GetNames stops at cMaxNames.
    BSTR names[2] = {};
    UINT count = 0;
    ASSERT_EQ(info->GetNames(test::kAdd, names, 2, &count), S_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Text(names[0]), u"Add");
    EXPECT_EQ(Text(names[1]), u"Kind");
    SysFreeString(names[0]);
    SysFreeString(names[1]);
    EXPECT_EQ(info->GetNames(4242, names, 2, &count), TYPE_E_ELEMENTNOTFOUND);

    MEMBERID ids[2] = {};
    LPOLESTR wanted[] = { const_cast<LPOLESTR>(u"scale"), const_cast<LPOLESTR>(u"times") };
    ASSERT_EQ(info->GetIDsOfNames(wanted, 2, ids), S_OK);
    EXPECT_EQ(ids[0], test::kScale);
    EXPECT_EQ(ids[1], 1);
    info->Release();
}

TEST(TypeInfoTest, OutOfRangeAndNullRequestsFailCleanly)
{
    ITypeInfo* info = nullptr;
    ASSERT_EQ(ce::CreateTypeInfo(test::kTestObjectDesc, &info), S_OK);
    FUNCDESC* func = reinterpret_cast<FUNCDESC*>(1);
    EXPECT_EQ(info->GetFuncDesc(std::size(test::kTestMembers), &func), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(func, nullptr);
    EXPECT_EQ(info->GetFuncDesc(0, nullptr), E_POINTER);
    EXPECT_EQ(info->GetTypeAttr(nullptr), E_POINTER);
    HREFTYPE ref = 0;
    EXPECT_EQ(info->GetRefTypeOfImplType(0, &ref), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(ce::CreateTypeInfo(test::kTestObjectDesc, nullptr), E_POINTER);
    info->Release();
}

TEST(TypeInfoTest, AllocationFailuresGiveOutOfMemory)
{
    ITypeInfo* info = nullptr;
    CeFailNextAllocations(1);
    EXPECT_EQ(ce::CreateTypeInfo(test::kTestObjectDesc, &info), E_OUTOFMEMORY);
    EXPECT_EQ(info, nullptr);
    ASSERT_EQ(ce::CreateTypeInfo(test::kTestObjectDesc, &info), S_OK);
    FUNCDESC* func = nullptr;
    TYPEATTR* attr = nullptr;
    CeFailNextAllocations(1);
    EXPECT_EQ(info->GetFuncDesc(0, &func), E_OUTOFMEMORY);
    CeFailNextAllocations(1);
    EXPECT_EQ(info->GetTypeAttr(&attr), E_OUTOFMEMORY);
    BSTR names[4] = {};
    UINT count = 9;
    CeFailNextAllocations(1);
    EXPECT_EQ(info->GetNames(test::kAdd, names, 4, &count), E_OUTOFMEMORY);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(names[0], nullptr);
    ITypeLib* lib = nullptr;
    CeFailNextAllocations(1);
    EXPECT_EQ(ce::CreateTypeLib(test::kTestLib, &lib), E_OUTOFMEMORY);
    EXPECT_EQ(lib, nullptr);
    EXPECT_EQ(CeAllocationFailuresPending(), 0);
    info->Release();
}

TEST(TypeInfoTest, InvokeThroughTheTypeInfoCallsTheObject)
{
    TestObject* object = TestObject::Create();
    ITypeInfo* info = nullptr;
    ASSERT_EQ(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), S_OK);
    VARIANT value {};
    value.vt = VT_I4;
    value.lVal = 23;
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS dp { &value, &putId, 1, 1 };
    ITestObject* self = object;
    ASSERT_EQ(info->Invoke(self, test::kCount, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(object->m_count, 23);
    EXPECT_EQ(info->Invoke(nullptr, test::kCount, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr),
        E_INVALIDARG);
    info->Release();
    EXPECT_EQ(object->Release(), 0u);
}

// ---------------------------------------------------------------------------
// A class and its default source interface

TEST(TypeInfoTest, AClassListsItsDefaultInterfaceAndDefaultSource)
{
    ITypeInfo* info = nullptr;
    ASSERT_EQ(ce::CreateTypeInfo(test::kTestClass, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_TRUE(IsEqualGUID(attr->guid, kClsidTest));
    EXPECT_EQ(attr->cImplTypes, 2);
    EXPECT_EQ(attr->cFuncs, 0);
    EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL);
    info->ReleaseTypeAttr(attr);

    // What a container does to find the events: the implemented type whose
    // flags are default and source.
    ITypeInfo* source = nullptr;
    ITypeInfo* primary = nullptr;
    for (UINT i = 0; i < 2; ++i) {
        INT flags = 0;
        ASSERT_EQ(info->GetImplTypeFlags(i, &flags), S_OK);
        HREFTYPE ref = 0;
        ASSERT_EQ(info->GetRefTypeOfImplType(i, &ref), S_OK);
        ITypeInfo* impl = nullptr;
        ASSERT_EQ(info->GetRefTypeInfo(ref, &impl), S_OK);
        if (flags == (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE))
            source = impl;
        else if (flags == IMPLTYPEFLAG_FDEFAULT)
            primary = impl;
        else
            impl->Release();
    }
    ASSERT_NE(source, nullptr);
    ASSERT_NE(primary, nullptr);
    INT flags = 0;
    EXPECT_EQ(info->GetImplTypeFlags(2, &flags), TYPE_E_ELEMENTNOTFOUND);

    ASSERT_EQ(source->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, kIidTestEvents));
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    EXPECT_FALSE(attr->wTypeFlags & TYPEFLAG_FDUAL);
    source->ReleaseTypeAttr(attr);
    const std::vector<std::string> events = {
        "method 1 Pressed(Item:9) -> 24",
        "method 2 Changed(Text:8, Cancel:16395) -> 24",
        "method 5 OkPressed() -> 24",
        "method -605 MouseDown(Button:22, Shift:22, X:4, Y:4) -> 24",
    };
    EXPECT_EQ(Walk(source), events);

    BSTR name = nullptr;
    ASSERT_EQ(primary->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), u"ITestObject");
    SysFreeString(name);
    source->Release();
    primary->Release();
    info->Release();
}

// ---------------------------------------------------------------------------
// The library

TEST(TypeLibTest, TheLibraryHoldsItsInterfacesThenItsClasses)
{
    ITypeLib* lib = nullptr;
    ASSERT_EQ(ce::CreateTypeLib(test::kTestLib, &lib), S_OK);
    EXPECT_EQ(lib->GetTypeInfoCount(), 3u);
    TYPEKIND kind = TKIND_MAX;
    ASSERT_EQ(lib->GetTypeInfoType(2, &kind), S_OK);
    EXPECT_EQ(kind, TKIND_COCLASS);
    EXPECT_EQ(lib->GetTypeInfoType(3, &kind), TYPE_E_ELEMENTNOTFOUND);

    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, kLibidTest));
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    lib->ReleaseTLibAttr(attr);

    BSTR name = nullptr;
    ASSERT_EQ(lib->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), u"TestLib");
    SysFreeString(name);
    ASSERT_EQ(lib->GetDocumentation(1, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), u"ITestEvents");
    SysFreeString(name);

    ITypeInfo* info = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(kClsidTest, &info), S_OK);
    ITypeLib* containing = nullptr;
    UINT index = 99;
    ASSERT_EQ(info->GetContainingTypeLib(&containing, &index), S_OK);
    EXPECT_EQ(containing, lib);
    EXPECT_EQ(index, 2u);
    containing->Release();
    info->Release();
    EXPECT_EQ(lib->GetTypeInfoOfGuid(GUID_NULL, &info), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(lib->Release(), 0u);
}

TEST(TypeLibTest, NamesAreFoundWithoutRegardToCase)
{
    ITypeLib* lib = nullptr;
    ASSERT_EQ(ce::CreateTypeLib(test::kTestLib, &lib), S_OK);
    char16_t buffer[] = u"mousedown";
    BOOL found = FALSE;
    ASSERT_EQ(lib->IsName(buffer, 0, &found), S_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(std::u16string(buffer), u"MouseDown");
    char16_t absent[] = u"Nothing";
    ASSERT_EQ(lib->IsName(absent, 0, &found), S_OK);
    EXPECT_FALSE(found);

    char16_t count[] = u"COUNT";
    ITypeInfo* infos[2] = {};
    MEMBERID ids[2] = {};
    USHORT n = 2;
    ASSERT_EQ(lib->FindName(count, 0, infos, ids, &n), S_OK);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(ids[0], test::kCount);
    infos[0]->Release();
    lib->Release();
}

} // namespace
