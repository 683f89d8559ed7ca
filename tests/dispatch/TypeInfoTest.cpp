// Type information over descriptions: the interface walk a container does,
// a class with its default source interface, and the library.
#include "TestObjects.h"

#include "kernel/Kernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using test::TestObject;

namespace {

// Copies by SysStringLen rather than up to the first zero, so a BSTR with embedded nulls keeps its
// full length. Null gives an empty string, and the caller still has to free the BSTR.
std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// Cuts each UTF-16 unit down to one char. That is exact for ASCII, which is what the names
// compared here consist of.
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
    // An unlisted or combined value prints as "?", so the walk goes on and the mismatch shows up
    // in the compared line.
    return "?";
}

// One line per function: "kind id name(param:vt[?], ...) -> vt", '?' marking
// an optional parameter; names come from GetNames.
std::vector<std::string> Walk(ITypeInfo* info)
{
    std::vector<std::string> lines;
    TYPEATTR* attr = nullptr;
    // An info without attributes gives an empty list, which then fails the caller's comparison
    // with its expected lines.
    if (FAILED(info->GetTypeAttr(&attr)))
        return lines;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        // The ASSERT macros of gtest return without a value and do not compile in a function that
        // returns a vector. Hence EXPECT here, with a hand-written break that still reaches
        // ReleaseTypeAttr below.
        EXPECT_EQ(info->GetFuncDesc(i, &func), S_OK);
        if (!func)
            break;
        // One slot for the member's own name and kMaxDispParams for its parameters. The array
        // starts as nulls, so after a failed GetNames the line still builds, with an empty name.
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
            // names[0] is the member, so parameter p is named by names[p + 1]. The new value of a
            // property put has no name: for "put 9 Item" GetNames gives 2 names, so p = 0 prints
            // "Index" and p = 1 prints "_".
            line += (static_cast<UINT>(p + 1) < count ? Narrow(Text(names[p + 1])) : std::string("_")) + ":"
                + std::to_string(param.tdesc.vt);
            // For a safe array lptdesc points at the element type, so an array of variants would
            // print as "27of12".
            if (param.tdesc.vt == VT_SAFEARRAY)
                line += "of" + std::to_string(param.tdesc.lptdesc->vt);
            if (param.paramdesc.wParamFlags & PARAMFLAG_FOPT)
                line += "?";
        }
        line += ") -> " + std::to_string(func->elemdescFunc.tdesc.vt);
        lines.push_back(line);
        // The strings returned by GetNames belong to the caller, and the first count entries are
        // the ones filled.
        for (UINT n = 0; n < count; ++n)
            SysFreeString(names[n]);
        // The param references above point into this description, so it goes back only after its
        // last use.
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
    // A readable and writable property takes two table entries with the same id, one for get and
    // one for put, and counts as two functions.
    EXPECT_EQ(attr->cFuncs, std::size(test::kTestMembers));
    EXPECT_EQ(attr->cVars, 0);
    EXPECT_EQ(attr->memidConstructor, MEMBERID_NIL);
    info->ReleaseTypeAttr(attr);
    info->Release();
}

// The numbers are VARTYPE values: 2 VT_I2, 3 VT_I4, 4 VT_R4, 5 VT_R8, 8 VT_BSTR, 9 VT_DISPATCH, 11
// VT_BOOL, 12 VT_VARIANT and 24 VT_VOID. On this dispatch side a getter's value is the function's
// return type; the vtable half shows it as a retval parameter instead.
TEST(TypeInfoTest, TheWalkListsKindsParameterNamesAndTypes)
{
    ITypeInfo* info = nullptr;
    ASSERT_EQ(ce::CreateTypeInfo(test::kTestObjectDesc, &info), S_OK);
    std::vector<std::string> lines = Walk(info);
    // The order is part of the check, since the vector is compared element by element. Height has
    // a get line alone and WriteOnly a put line alone, so neither property may gain the missing
    // accessor.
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
    // The context and the help file start with values that cannot be right, so the checks below
    // prove that the call wrote 0 and null over them.
    DWORD context = 7;
    BSTR helpFile = reinterpret_cast<BSTR>(1);
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc, &context, &helpFile), S_OK);
    EXPECT_EQ(Text(name), u"ITestObject");
    EXPECT_EQ(Text(doc), u"A test object");
    EXPECT_EQ(context, 0u);
    EXPECT_EQ(helpFile, nullptr);
    SysFreeString(name);
    SysFreeString(doc);
    // A caller may pass null for the parts it does not want.
    ASSERT_EQ(info->GetDocumentation(test::kConcat, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), u"Concat");
    SysFreeString(name);
    EXPECT_EQ(info->GetDocumentation(4242, &name, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);

    // GetNames stops at cMaxNames.
    BSTR names[2] = {};
    UINT count = 0;
    // Add has four names to give: itself, Kind, Key and Position. With room for 2 the call still
    // succeeds and reports 2.
    ASSERT_EQ(info->GetNames(test::kAdd, names, 2, &count), S_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Text(names[0]), u"Add");
    EXPECT_EQ(Text(names[1]), u"Kind");
    SysFreeString(names[0]);
    SysFreeString(names[1]);
    EXPECT_EQ(info->GetNames(4242, names, 2, &count), TYPE_E_ELEMENTNOTFOUND);

    // The first name is looked up as a member and the following ones as parameters of that member.
    // In Scale(Factor, Times) the parameters count from 0, so "times" gives 1, and the lower-case
    // spellings show that case does not matter.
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
    // Starts as a non-null junk pointer, so that the check for null below proves that a failing
    // call resets its output.
    FUNCDESC* func = reinterpret_cast<FUNCDESC*>(1);
    // Function indexes run from 0 to the table size less one, so the size itself is the first
    // index out of range.
    EXPECT_EQ(info->GetFuncDesc(std::size(test::kTestMembers), &func), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(func, nullptr);
    EXPECT_EQ(info->GetFuncDesc(0, nullptr), E_POINTER);
    EXPECT_EQ(info->GetTypeAttr(nullptr), E_POINTER);
    HREFTYPE ref = 0;
    // Implemented type 0 is IDispatch, -1 the vtable half; there is no 1.
    EXPECT_EQ(info->GetRefTypeOfImplType(1, &ref), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(ce::CreateTypeInfo(test::kTestObjectDesc, nullptr), E_POINTER);
    info->Release();
}

// CeFailNextAllocations(1) makes the next allocation fail, so each armed call has to allocate and
// has to turn the failure into E_OUTOFMEMORY. Where outputs are checked, they must be null or zero
// afterwards.
TEST(TypeInfoTest, AllocationFailuresGiveOutOfMemory)
{
    ITypeInfo* info = nullptr;
    CeFailNextAllocations(1);
    EXPECT_EQ(ce::CreateTypeInfo(test::kTestObjectDesc, &info), E_OUTOFMEMORY);
    EXPECT_EQ(info, nullptr);
    // The same request succeeds once the armed failure is used up, so the failed attempt left
    // nothing behind that blocks it.
    ASSERT_EQ(ce::CreateTypeInfo(test::kTestObjectDesc, &info), S_OK);
    FUNCDESC* func = nullptr;
    TYPEATTR* attr = nullptr;
    CeFailNextAllocations(1);
    EXPECT_EQ(info->GetFuncDesc(0, &func), E_OUTOFMEMORY);
    CeFailNextAllocations(1);
    EXPECT_EQ(info->GetTypeAttr(&attr), E_OUTOFMEMORY);
    BSTR names[4] = {};
    // Starts at 9 so that the zero expected below must have been written by the failing call.
    UINT count = 9;
    CeFailNextAllocations(1);
    EXPECT_EQ(info->GetNames(test::kAdd, names, 4, &count), E_OUTOFMEMORY);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(names[0], nullptr);
    ITypeLib* lib = nullptr;
    CeFailNextAllocations(1);
    EXPECT_EQ(ce::CreateTypeLib(test::kTestLib, &lib), E_OUTOFMEMORY);
    EXPECT_EQ(lib, nullptr);
    // The vtable half and a library made on request fail the same way.
    HREFTYPE ref = 0;
    // Index -1, as an unsigned number, asks a dual interface for its other half. Nothing is armed
    // here, because this step has to succeed before the failures of the vtable half can be tried.
    ASSERT_EQ(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
    ITypeInfo* vtable = nullptr;
    CeFailNextAllocations(1);
    EXPECT_EQ(info->GetRefTypeInfo(ref, &vtable), E_OUTOFMEMORY);
    EXPECT_EQ(vtable, nullptr);
    ASSERT_EQ(info->GetRefTypeInfo(ref, &vtable), S_OK);
    CeFailNextAllocations(1);
    EXPECT_EQ(vtable->GetFuncDesc(0, &func), E_OUTOFMEMORY);
    EXPECT_EQ(func, nullptr);
    vtable->Release();
    // The info is created while the library is announced and asked for it after the withdrawal.
    // E_OUTOFMEMORY instead of E_NOTIMPL shows that it still knows its library, and that the
    // library object is allocated during the request.
    ce::AnnounceTypeLib(test::kTestLib);
    ITypeInfo* known = nullptr;
    ASSERT_EQ(ce::CreateTypeInfo(test::kTestObjectDesc, &known), S_OK);
    ce::WithdrawTypeLib(test::kTestLib);
    UINT index = 0;
    CeFailNextAllocations(1);
    EXPECT_EQ(known->GetContainingTypeLib(&lib, &index), E_OUTOFMEMORY);
    EXPECT_EQ(lib, nullptr);
    known->Release();
    // Shows that the last armed failure was consumed, so none is left to hit the code or a test
    // that follows.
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
    // A property put passes the new value as a named argument with the id DISPID_PROPERTYPUT. The
    // DISPPARAMS below therefore holds one argument, of which one is named.
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS dp { &value, &putId, 1, 1 };
    // ITypeInfo::Invoke takes the instance as void*, which loses its type. Converting to
    // ITestObject* first makes sure that the pointer is the one for the interface described by the
    // info.
    ITestObject* self = object;
    ASSERT_EQ(info->Invoke(self, test::kCount, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(object->m_count, 23);
    EXPECT_EQ(info->Invoke(nullptr, test::kCount, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr),
        E_INVALIDARG);
    info->Release();
    // A count of 0 shows that neither the type info nor the call through it left a reference on
    // the object.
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
    // The two implemented types are the default interface and the default source; the loop below
    // tells them apart by their flags, not by their position.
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
        // An HREFTYPE is a handle that has meaning for the info that issued it, so it goes back to
        // that same info to become an ITypeInfo.
        HREFTYPE ref = 0;
        ASSERT_EQ(info->GetRefTypeOfImplType(i, &ref), S_OK);
        ITypeInfo* impl = nullptr;
        ASSERT_EQ(info->GetRefTypeInfo(ref, &impl), S_OK);
        // The comparison is for equality, not for single bits: the source has default and source
        // set (1 | 2 = 3) and the primary interface has default alone (1). A matching impl keeps
        // its reference in source or primary, and another one is released at once.
        if (flags == (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE))
            source = impl;
        else if (flags == IMPLTYPEFLAG_FDEFAULT)
            primary = impl;
        else
            impl->Release();
    }
    // Both pointers are used below, so a missing one has to end the test here.
    ASSERT_NE(source, nullptr);
    ASSERT_NE(primary, nullptr);
    INT flags = 0;
    EXPECT_EQ(info->GetImplTypeFlags(2, &flags), TYPE_E_ELEMENTNOTFOUND);

    ASSERT_EQ(source->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, kIidTestEvents));
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    // Events are called through IDispatch::Invoke alone, so the source interface must not claim to
    // be dual.
    EXPECT_FALSE(attr->wTypeFlags & TYPEFLAG_FDUAL);
    source->ReleaseTypeAttr(attr);
    // Cancel is a boolean passed by reference, so that a handler can write to it: VT_BYREF (16384)
    // plus VT_BOOL (11) is 16395. Button and Shift are VT_INT (22), and -605 is the standard id
    // DISPID_MOUSEDOWN.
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
// The vtable half of a dual interface

// One line per function of the vtable half: "kind name @oVft (param types)
// -> result", a pointer written as *vt and a retval as retval*vt.
std::vector<std::string> WalkVtable(ITypeInfo* info)
{
    // Built like Walk, but it prints vtable offsets and leaves out ids and parameter names. An
    // empty list again stands for an info without attributes.
    std::vector<std::string> lines;
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr)))
        return lines;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        EXPECT_EQ(info->GetFuncDesc(i, &func), S_OK);
        if (!func)
            break;
        EXPECT_EQ(func->funckind, FUNC_PUREVIRTUAL);
        // Stays null if the lookup fails, which prints as an empty name. A getter and its setter
        // share the memid and thus the name; the kind and the offset tell their lines apart.
        BSTR name = nullptr;
        info->GetDocumentation(func->memid, &name, nullptr, nullptr, nullptr);
        std::string line = std::string(KindName(func->invkind)) + " " + Narrow(Text(name)) + " @"
            + std::to_string(func->oVft) + " (";
        SysFreeString(name);
        for (SHORT p = 0; p < func->cParams; ++p) {
            const ELEMDESC& param = func->lprgelemdescParam[p];
            if (p > 0)
                line += ", ";
            // The marks add up from left to right: an out pointer to VT_I4 that carries the result
            // prints as "retval*3", a plain VT_PTR to a variant as "*12" and a long by value as
            // "3".
            if (param.paramdesc.wParamFlags & PARAMFLAG_FRETVAL)
                line += "retval";
            // VT_PTR alone does not say what it points to; that type is in lptdesc. One level is
            // followed.
            if (param.tdesc.vt == VT_PTR)
                line += "*" + std::to_string(param.tdesc.lptdesc->vt);
            else
                line += std::to_string(param.tdesc.vt);
        }
        line += ") -> " + std::to_string(func->elemdescFunc.tdesc.vt);
        lines.push_back(line);
        info->ReleaseFuncDesc(func);
    }
    info->ReleaseTypeAttr(attr);
    return lines;
}

TEST(TypeInfoTest, ADualInterfaceLeadsToItsVtableHalfWithTheSlotOfEveryMember)
{
    ITypeInfo* info = nullptr;
    ASSERT_EQ(ce::CreateTypeInfo(test::kTestObjectDesc, &info), S_OK);
    HREFTYPE ref = 0;
    ASSERT_EQ(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
    ITypeInfo* vtable = nullptr;
    ASSERT_EQ(info->GetRefTypeInfo(ref, &vtable), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(vtable->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
    EXPECT_TRUE(IsEqualGUID(attr->guid, kIidTestObject));
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
    EXPECT_EQ(attr->cFuncs, std::size(test::kTestMembers));
    // The one implemented type is the base interface IDispatch, which is followed further below.
    EXPECT_EQ(attr->cImplTypes, 1);
    // IDispatch's 7 slots and ITestObject's 24.
    EXPECT_EQ(attr->cbSizeVft, (7 + 24) * 8);
    vtable->ReleaseTypeAttr(attr);

    // Slots follow the C++ declaration: get_Count is slot 7 (byte 56).
    const std::vector<std::string> lines = WalkVtable(vtable);
    ASSERT_EQ(lines.size(), std::size(test::kTestMembers));
    EXPECT_EQ(lines[0], "get Count @56 (retval*3) -> 25");
    EXPECT_EQ(lines[1], "put Count @64 (3) -> 25");
    EXPECT_EQ(lines[10], "get Value @136 (retval*12) -> 25");
    EXPECT_EQ(lines[14], "get Height @168 (retval*2) -> 25");
    EXPECT_EQ(lines[16], "put Item @184 (3, 3) -> 25");
    EXPECT_EQ(lines[18], "method Add @200 (12, 12, 12, retval*3) -> 25");
    EXPECT_EQ(lines[23], "put Data @240 (*12) -> 25");

    // Both halves derive from IDispatch, which derives from IUnknown.
    ASSERT_EQ(vtable->GetRefTypeOfImplType(0, &ref), S_OK);
    ITypeInfo* base = nullptr;
    ASSERT_EQ(vtable->GetRefTypeInfo(ref, &base), S_OK);
    ASSERT_EQ(base->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, IID_IDispatch));
    // IUnknown's 3 slots and IDispatch's own 4.
    EXPECT_EQ(attr->cbSizeVft, 7 * 8);
    base->ReleaseTypeAttr(attr);
    ASSERT_EQ(base->GetRefTypeOfImplType(0, &ref), S_OK);
    ITypeInfo* unknown = nullptr;
    ASSERT_EQ(base->GetRefTypeInfo(ref, &unknown), S_OK);
    ASSERT_EQ(unknown->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, IID_IUnknown));
    // IUnknown is the end of the chain and has no base to list.
    EXPECT_EQ(attr->cImplTypes, 0);
    unknown->ReleaseTypeAttr(attr);
    unknown->Release();
    base->Release();

    // The vtable half has no further half.
    EXPECT_EQ(vtable->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), TYPE_E_ELEMENTNOTFOUND);
    vtable->Release();
    info->Release();
}

TEST(TypeInfoTest, AnEventInterfaceHasNoVtableHalf)
{
    ITypeInfo* info = nullptr;
    ASSERT_EQ(ce::CreateTypeInfo(test::kTestEventsDesc, &info), S_OK);
    HREFTYPE ref = 0;
    EXPECT_EQ(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), TYPE_E_ELEMENTNOTFOUND);
    // It still has IDispatch as its ordinary base, so index 0 works where index -1 does not.
    EXPECT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
    info->Release();
}

TEST(TypeInfoTest, TheVtableOffsetsCallTheObjectsOwnFunctions)
{
    // What an early-binding client does: take oVft from the description and
    // call through the object's vtable.
    ITypeInfo* info = nullptr;
    ASSERT_EQ(ce::CreateTypeInfo(test::kTestObjectDesc, &info), S_OK);
    HREFTYPE ref = 0;
    ITypeInfo* vtable = nullptr;
    ASSERT_EQ(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
    ASSERT_EQ(info->GetRefTypeInfo(ref, &vtable), S_OK);
    // Offsets of ITestObject's own members start at 56, so -1 marks a function that was not found
    // and the ASSERT_GT checks below stop the test before it is used as an index.
    SHORT putCount = -1;
    SHORT getCount = -1;
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(vtable->GetTypeAttr(&attr), S_OK);
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        ASSERT_EQ(vtable->GetFuncDesc(i, &func), S_OK);
        // The id alone does not decide, because the getter and the setter of Count share it.
        if (func->memid == test::kCount && func->invkind == INVOKE_PROPERTYPUT)
            putCount = func->oVft;
        if (func->memid == test::kCount && func->invkind == INVOKE_PROPERTYGET)
            getCount = func->oVft;
        vtable->ReleaseFuncDesc(func);
    }
    vtable->ReleaseTypeAttr(attr);
    ASSERT_GT(putCount, 0);
    ASSERT_GT(getCount, 0);

    TestObject* object = TestObject::Create();
    ITestObject* self = object;
    // The first word of an object with virtual functions is the pointer to its table. It is read
    // through the ITestObject pointer, because the offsets count from that interface's table.
    void** vtbl = *reinterpret_cast<void***>(self);
    // oVft is in bytes and the table is indexed by pointer, hence the division: Count's put at 64
    // is slot 8 and its get at 56 is slot 7. The object is passed explicitly as the first
    // argument, in place of this.
    auto put = reinterpret_cast<HRESULT (*)(ITestObject*, LONG)>(vtbl[putCount / 8]);
    auto get = reinterpret_cast<HRESULT (*)(ITestObject*, LONG*)>(vtbl[getCount / 8]);
    EXPECT_EQ(put(self, 41), S_OK);
    LONG value = 0;
    EXPECT_EQ(get(self, &value), S_OK);
    EXPECT_EQ(value, 41);
    object->Release();
    vtable->Release();
    info->Release();
}

// ---------------------------------------------------------------------------
// The library

TEST(TypeLibTest, TheLibraryHoldsItsInterfacesThenItsClasses)
{
    ITypeLib* lib = nullptr;
    ASSERT_EQ(ce::CreateTypeLib(test::kTestLib, &lib), S_OK);
    // Two interfaces and one class. Indexes run through the interfaces first, so the class has
    // index 2 and 3 is out of range.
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
    // Index -1 means the library itself; 0 and up mean its types.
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
    // The info hands back the very library object it came from, with a reference of its own, and
    // not a second copy.
    EXPECT_EQ(containing, lib);
    EXPECT_EQ(index, 2u);
    containing->Release();
    info->Release();
    EXPECT_EQ(lib->GetTypeInfoOfGuid(GUID_NULL, &info), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(info, nullptr);
    // With every info and the containing reference released, the count must reach 0, so the infos
    // and their library do not keep each other alive.
    EXPECT_EQ(lib->Release(), 0u);
}

constexpr ce::ConstDesc kTestConstants[] = {
    { u"FIRST", 1, u"The first one." },
    { u"FAILURE", static_cast<LONG>(0x800A017Cu), u"It failed.", 380 | (381 << 16) },
};
constexpr ce::EnumDesc kTestEnum { u"TestValues", kTestConstants, u"Values of the test." };
constexpr const ce::EnumDesc* kTestEnums[] = { &kTestEnum };

TEST(TypeLibTest, EnumerationsFollowTheClassesWithTheirConstantsAndHelp)
{
    // Works on a copy, so that the shared description stays without enumerations for the other
    // tests.
    ce::TypeLibDesc desc = test::kTestLib;
    desc.enums = kTestEnums;
    ITypeLib* lib = nullptr;
    ASSERT_EQ(ce::CreateTypeLib(desc, &lib), S_OK);
    ASSERT_EQ(lib->GetTypeInfoCount(), 4u);
    TYPEKIND kind = TKIND_MAX;
    ASSERT_EQ(lib->GetTypeInfoType(3, &kind), S_OK);
    EXPECT_EQ(kind, TKIND_ENUM);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(lib->GetTypeInfo(3, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_ENUM);
    EXPECT_EQ(attr->cVars, 2);
    info->ReleaseTypeAttr(attr);
    VARDESC* var = nullptr;
    ASSERT_EQ(info->GetVarDesc(1, &var), S_OK);
    EXPECT_EQ(var->varkind, VAR_CONST);
    EXPECT_EQ(var->lpvarValue->vt, VT_I4);
    // Compared as unsigned, because the stored LONG is negative while the literal is not.
    EXPECT_EQ(static_cast<uint32_t>(var->lpvarValue->lVal), 0x800A017Cu);
    BSTR name = nullptr;
    BSTR doc = nullptr;
    DWORD context = 0;
    // The constant's own memid is the key to its documentation, so var must not be released before
    // this call.
    ASSERT_EQ(info->GetDocumentation(var->memid, &name, &doc, &context, nullptr), S_OK);
    EXPECT_EQ(Text(name), u"FAILURE");
    EXPECT_EQ(Text(doc), u"It failed.");
    EXPECT_EQ(context, 380u | (381u << 16));
    SysFreeString(name);
    SysFreeString(doc);
    info->ReleaseVarDesc(var);
    EXPECT_EQ(info->GetVarDesc(2, &var), TYPE_E_ELEMENTNOTFOUND);
    info->Release();

    // A writable array and not a literal, because IsName writes the stored spelling back into the
    // buffer it is given.
    char16_t constant[] = u"first";
    BOOL found = FALSE;
    ASSERT_EQ(lib->IsName(constant, 0, &found), S_OK);
    EXPECT_TRUE(found);
    lib->Release();
}

TEST(TypeLibTest, ATypeInfoOfAnAnnouncedLibraryKnowsItsLibrary)
{
    ITypeInfo* info = nullptr;
    ITypeLib* lib = nullptr;
    UINT index = 99;
    // Outside any library there is none to give.
    ASSERT_EQ(ce::CreateTypeInfo(test::kTestEventsDesc, &info), S_OK);
    EXPECT_EQ(info->GetContainingTypeLib(&lib, &index), E_NOTIMPL);
    info->Release();

    // The announcement has to come before CreateTypeInfo: the info created above, before it, had
    // no library to give.
    ce::AnnounceTypeLib(test::kTestLib);
    ASSERT_EQ(ce::CreateTypeInfo(test::kTestEventsDesc, &info), S_OK);
    ASSERT_EQ(info->GetContainingTypeLib(&lib, &index), S_OK);
    // Indexes match those of the library test: ITestObject 0, ITestEvents 1, the class 2.
    EXPECT_EQ(index, 1u);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, kLibidTest));
    lib->ReleaseTLibAttr(attr);
    lib->Release();
    info->Release();
    ASSERT_EQ(ce::CreateTypeInfo(test::kTestClass, &info), S_OK);
    ASSERT_EQ(info->GetContainingTypeLib(&lib, &index), S_OK);
    EXPECT_EQ(index, 2u);
    lib->Release();
    info->Release();
    // Also undoes the announcement for the tests that run later; an info created from here on has
    // no library again.
    ce::WithdrawTypeLib(test::kTestLib);

    ASSERT_EQ(ce::CreateTypeInfo(test::kTestClass, &info), S_OK);
    EXPECT_EQ(info->GetContainingTypeLib(&lib, &index), E_NOTIMPL);
    info->Release();
}

TEST(TypeLibTest, NamesAreFoundWithoutRegardToCase)
{
    ITypeLib* lib = nullptr;
    ASSERT_EQ(ce::CreateTypeLib(test::kTestLib, &lib), S_OK);
    // This is a method of the event interface, so the search has to look at members and not just
    // at type names.
    char16_t buffer[] = u"mousedown";
    BOOL found = FALSE;
    ASSERT_EQ(lib->IsName(buffer, 0, &found), S_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(std::u16string(buffer), u"MouseDown");
    char16_t absent[] = u"Nothing";
    // A name that is absent is an answer and not an error: S_OK with found set to FALSE.
    ASSERT_EQ(lib->IsName(absent, 0, &found), S_OK);
    EXPECT_FALSE(found);

    char16_t count[] = u"COUNT";
    ITypeInfo* infos[2] = {};
    MEMBERID ids[2] = {};
    // On the way in n is the room in both arrays, on the way out the number of matches. Count has
    // a getter and a setter but is reported once, and the info that comes with it is the caller's
    // to release.
    USHORT n = 2;
    ASSERT_EQ(lib->FindName(count, 0, infos, ids, &n), S_OK);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(ids[0], test::kCount);
    infos[0]->Release();
    lib->Release();
}

} // namespace
