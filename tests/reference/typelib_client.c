/* A third-party client in plain C that knows only the standard layouts: it
 * registers the two servers, finds their type libraries through the registry
 * (LoadRegTypeLib) and by file (LoadTypeLib), walks them, and early-binds
 * calls through the vtable offsets the type information gives.
 *
 *     typelib_client path/to/libserialctl.so path/to/libuictl.so
 *
 * It includes only the platform's public headers (<ceplatform/ceplatform.h>)
 * and finds everything about the controls through their type information.
 * Exit 0 when every check held; each failure prints a line. */
#include <ceplatform/ceplatform.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

static const GUID LIBID_SerialControlLib = { 0x72BC6A6F, 0xEE0B, 0x4F2C,
    { 0x83, 0xC7, 0x23, 0x11, 0x25, 0x09, 0x98, 0xB6 } };

static int failures = 0;

#define CHECK(cond, ...)                                  \
    do {                                                  \
        if (!(cond)) {                                    \
            printf("FAIL line %d: ", __LINE__);           \
            printf(__VA_ARGS__);                          \
            printf("\n");                                 \
            ++failures;                                   \
        }                                                 \
    } while (0)

static void Widen(const char* text, char16_t* out, size_t size)
{
    size_t i = 0;
    for (; text[i] && i + 1 < size; ++i)
        out[i] = (unsigned char)text[i];
    out[i] = 0;
}

static void Narrow(BSTR text, char* out, size_t size)
{
    size_t i = 0;
    UINT n = text ? SysStringLen(text) : 0;
    for (; i < n && i + 1 < size; ++i)
        out[i] = (char)text[i];
    out[i] = 0;
}

static int Register(const char* path)
{
    char16_t wide[1024];
    Widen(path, wide, 1024);
    HMODULE module = LoadLibrary(wide);
    if (!module)
        return 0;
    HRESULT (*registerServer)(void) = (HRESULT(*)(void))GetProcAddress(module, "DllRegisterServer");
    HRESULT hr = registerServer ? registerServer() : -1;
    FreeLibrary(module);
    return hr == 0;
}

static void NameOfType(ITypeInfo* info, MEMBERID memid, char* out, size_t size)
{
    BSTR name = NULL;
    out[0] = 0;
    if (info->lpVtbl->GetDocumentation(info, memid, &name, NULL, NULL, NULL) == 0) {
        Narrow(name, out, size);
        SysFreeString(name);
    }
}

/* The library's type info whose name is this, or NULL. */
static ITypeInfo* TypeNamed(ITypeLib* lib, const char* wanted, TYPEKIND* kind)
{
    UINT count = lib->lpVtbl->GetTypeInfoCount(lib);
    for (UINT i = 0; i < count; ++i) {
        ITypeInfo* info = NULL;
        char name[128];
        if (lib->lpVtbl->GetTypeInfo(lib, i, &info) != 0)
            continue;
        NameOfType(info, MEMBERID_NIL, name, sizeof name);
        if (strcmp(name, wanted) == 0) {
            lib->lpVtbl->GetTypeInfoType(lib, i, kind);
            return info;
        }
        info->lpVtbl->Release(info);
    }
    return NULL;
}

/* The vtable half of a dual dispinterface, checked on the way. */
static ITypeInfo* VtableHalf(ITypeInfo* dispatch)
{
    HREFTYPE ref = 0;
    ITypeInfo* half = NULL;
    TYPEATTR* attr = NULL;
    CHECK(dispatch->lpVtbl->GetTypeAttr(dispatch, &attr) == 0, "GetTypeAttr");
    if (attr) {
        CHECK(attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL), "a dual dispinterface");
        dispatch->lpVtbl->ReleaseTypeAttr(dispatch, attr);
    }
    CHECK(dispatch->lpVtbl->GetRefTypeOfImplType(dispatch, (UINT)-1, &ref) == 0, "GetRefTypeOfImplType(-1)");
    CHECK(dispatch->lpVtbl->GetRefTypeInfo(dispatch, ref, &half) == 0 && half, "the vtable half");
    if (!half)
        return NULL;
    CHECK(half->lpVtbl->GetTypeAttr(half, &attr) == 0, "GetTypeAttr of the vtable half");
    if (attr) {
        CHECK(attr->typekind == TKIND_INTERFACE, "TKIND_INTERFACE, got %d", attr->typekind);
        CHECK(attr->cImplTypes == 1, "derives from IDispatch");
        half->lpVtbl->ReleaseTypeAttr(half, attr);
    }
    return half;
}

/* The byte offset of a property's get or put in the vtable, -1 when absent;
 * checks the standard shape of a vtable function on the way. */
static int OffsetOf(ITypeInfo* half, const char* property, INVOKEKIND invkind)
{
    TYPEATTR* attr = NULL;
    int offset = -1;
    if (half->lpVtbl->GetTypeAttr(half, &attr) != 0)
        return -1;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = NULL;
        char name[128];
        if (half->lpVtbl->GetFuncDesc(half, i, &func) != 0)
            continue;
        NameOfType(half, func->memid, name, sizeof name);
        if (strcmp(name, property) == 0 && func->invkind == invkind) {
            CHECK(func->funckind == FUNC_PUREVIRTUAL, "%s is pure virtual", property);
            CHECK(func->elemdescFunc.tdesc.vt == VT_HRESULT, "%s returns HRESULT", property);
            CHECK(func->oVft >= 7 * 8 && func->oVft < attr->cbSizeVft, "%s's slot %d lies in the vtable", property,
                func->oVft);
            if (invkind == INVOKE_PROPERTYGET) {
                const ELEMDESC* last = &func->lprgelemdescParam[func->cParams - 1];
                CHECK(last->tdesc.vt == VT_PTR, "%s's result is a pointer", property);
                CHECK((last->paramdesc.wParamFlags & (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL))
                        == (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL),
                    "%s's result is [out, retval]", property);
            }
            offset = func->oVft;
        }
        half->lpVtbl->ReleaseFuncDesc(half, func);
    }
    half->lpVtbl->ReleaseTypeAttr(half, attr);
    return offset;
}

static void* Slot(void* object, int offset)
{
    void** vtable = *(void***)object;
    return vtable[offset / (int)sizeof(void*)];
}

static LONG ConstantNamed(ITypeLib* lib, const char* enumName, const char* constant, int* found)
{
    TYPEKIND kind = TKIND_MAX;
    LONG value = 0;
    *found = 0;
    ITypeInfo* e = TypeNamed(lib, enumName, &kind);
    if (!e)
        return 0;
    TYPEATTR* attr = NULL;
    e->lpVtbl->GetTypeAttr(e, &attr);
    for (UINT i = 0; attr && i < attr->cVars; ++i) {
        VARDESC* var = NULL;
        char name[128];
        if (e->lpVtbl->GetVarDesc(e, i, &var) != 0)
            continue;
        NameOfType(e, var->memid, name, sizeof name);
        if (strcmp(name, constant) == 0 && var->varkind == VAR_CONST && var->lpvarValue->vt == VT_I4) {
            value = var->lpvarValue->lVal;
            *found = 1;
        }
        e->lpVtbl->ReleaseVarDesc(e, var);
    }
    if (attr)
        e->lpVtbl->ReleaseTypeAttr(e, attr);
    e->lpVtbl->Release(e);
    return value;
}

static void SerialControl(const char* path)
{
    ITypeLib* lib = NULL;
    BSTR registered = NULL;
    char text[1024];
    CHECK(QueryPathOfRegTypeLib(&LIBID_SerialControlLib, 1, 0, 0, &registered) == 0, "the library is registered");
    Narrow(registered, text, sizeof text);
    SysFreeString(registered);
    CHECK(strstr(text, "libserialctl.so") != NULL, "registered path %s", text);
    CHECK(LoadRegTypeLib(&LIBID_SerialControlLib, 2, 0, 0, &lib) == TYPE_E_LIBNOTREGISTERED && !lib,
        "no version 2 is registered");
    CHECK(LoadRegTypeLib(&LIBID_SerialControlLib, 1, 0, 0, &lib) == 0 && lib, "LoadRegTypeLib");
    if (!lib)
        return;
    (void)path;

    /* The walk: every type has a name; the class names its interfaces. */
    UINT count = lib->lpVtbl->GetTypeInfoCount(lib);
    int coclasses = 0;
    int enums = 0;
    GUID clsid = { 0 };
    for (UINT i = 0; i < count; ++i) {
        TYPEKIND kind = TKIND_MAX;
        ITypeInfo* info = NULL;
        char name[128];
        CHECK(lib->lpVtbl->GetTypeInfoType(lib, i, &kind) == 0, "type %u has a kind", i);
        CHECK(lib->lpVtbl->GetTypeInfo(lib, i, &info) == 0, "type %u", i);
        if (!info)
            continue;
        NameOfType(info, MEMBERID_NIL, name, sizeof name);
        CHECK(name[0] != 0, "type %u has a name", i);
        if (kind == TKIND_COCLASS) {
            TYPEATTR* attr = NULL;
            ++coclasses;
            info->lpVtbl->GetTypeAttr(info, &attr);
            clsid = attr->guid;
            CHECK(attr->cImplTypes == 2, "the class lists its interface and its events");
            info->lpVtbl->ReleaseTypeAttr(info, attr);
            int flags = 0;
            CHECK(info->lpVtbl->GetImplTypeFlags(info, 1, &flags) == 0 && (flags & IMPLTYPEFLAG_FSOURCE),
                "the second is the event source");
        }
        enums += kind == TKIND_ENUM;
        info->lpVtbl->Release(info);
    }
    CHECK(coclasses == 1, "one class, got %d", coclasses);
    CHECK(enums >= 1, "enumerations of values and results");

    TYPEKIND kind = TKIND_MAX;
    ITypeInfo* dispatch = TypeNamed(lib, "ISerialControl", &kind);
    CHECK(dispatch && kind == TKIND_DISPATCH, "ISerialControl");
    if (!dispatch) {
        lib->lpVtbl->Release(lib);
        return;
    }
    ITypeInfo* half = VtableHalf(dispatch);
    if (!half) {
        dispatch->lpVtbl->Release(dispatch);
        lib->lpVtbl->Release(lib);
        return;
    }
    /* The vtable half lives in the same library, at its dispinterface's place. */
    ITypeLib* containing = NULL;
    UINT index = 99;
    CHECK(half->lpVtbl->GetContainingTypeLib(half, &containing, &index) == 0 && containing, "GetContainingTypeLib");
    if (containing) {
        TLIBATTR* attr = NULL;
        containing->lpVtbl->GetLibAttr(containing, &attr);
        CHECK(memcmp(&attr->guid, &LIBID_SerialControlLib, sizeof(GUID)) == 0, "the containing library");
        containing->lpVtbl->ReleaseTLibAttr(containing, attr);
        ITypeInfo* again = NULL;
        containing->lpVtbl->GetTypeInfo(containing, index, &again);
        char name[128] = "";
        if (again) {
            NameOfType(again, MEMBERID_NIL, name, sizeof name);
            again->lpVtbl->Release(again);
        }
        CHECK(strcmp(name, "ISerialControl") == 0, "index %u names ISerialControl, got %s", index, name);
        containing->lpVtbl->Release(containing);
    }

    TYPEATTR* attr = NULL;
    half->lpVtbl->GetTypeAttr(half, &attr);
    GUID iid = attr->guid;
    half->lpVtbl->ReleaseTypeAttr(half, attr);
    int put = OffsetOf(half, "PortNumber", INVOKE_PROPERTYPUT);
    int get = OffsetOf(half, "PortNumber", INVOKE_PROPERTYGET);
    int found = 0;
    LONG badValue = ConstantNamed(lib, "SerialResult", "SERIAL_E_BADVALUE", &found);
    CHECK(found && (uint32_t)badValue == 0x8E2901F5u, "SERIAL_E_BADVALUE in the library");
    CHECK(put > 0 && get > 0, "PortNumber's slots");

    /* Early binding: make the control for its interface, call the slots. */
    void* control = NULL;
    CHECK(CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &iid, &control) == 0 && control, "CoCreateInstance");
    if (control && put > 0 && get > 0) {
        HRESULT (*putPort)(void*, LONG) = (HRESULT(*)(void*, LONG))Slot(control, put);
        HRESULT (*getPort)(void*, LONG*) = (HRESULT(*)(void*, LONG*))Slot(control, get);
        LONG value = 0;
        CHECK(putPort(control, 7) == 0, "put PortNumber 7");
        CHECK(getPort(control, &value) == 0 && value == 7, "get PortNumber gives 7, got %d", value);
        CHECK(putPort(control, 17) == badValue, "put PortNumber 17 answers SERIAL_E_BADVALUE");
        CHECK(getPort(control, &value) == 0 && value == 7, "PortNumber stays 7, got %d", value);
    }
    if (control)
        ((IUnknown*)control)->lpVtbl->Release(control);
    half->lpVtbl->Release(half);
    dispatch->lpVtbl->Release(dispatch);
    lib->lpVtbl->Release(lib);
}

static void CommandBarControl(const char* path)
{
    char16_t wide[1024];
    ITypeLib* lib = NULL;
    CHECK(LoadTypeLib(u"/nonexistent/library.so", &lib) == TYPE_E_CANTLOADLIBRARY && !lib, "a missing file");
    Widen(path, wide, 1024);
    CHECK(LoadTypeLib(wide, &lib) == 0 && lib, "LoadTypeLib %s", path);
    if (!lib)
        return;
    TYPEKIND kind = TKIND_MAX;
    ITypeInfo* coclass = TypeNamed(lib, "CommandBarControl", &kind);
    ITypeInfo* control = TypeNamed(lib, "ICommandBarControl", &kind);
    ITypeInfo* collection = TypeNamed(lib, "IItemCollection", &kind);
    CHECK(coclass && control && collection, "the class and its interfaces");
    if (!coclass || !control || !collection)
        return;
    ITypeInfo* controlHalf = VtableHalf(control);
    ITypeInfo* collectionHalf = VtableHalf(collection);
    if (!controlHalf || !collectionHalf)
        return;
    TYPEATTR* attr = NULL;
    coclass->lpVtbl->GetTypeAttr(coclass, &attr);
    GUID clsid = attr->guid;
    coclass->lpVtbl->ReleaseTypeAttr(coclass, attr);
    controlHalf->lpVtbl->GetTypeAttr(controlHalf, &attr);
    GUID iid = attr->guid;
    controlHalf->lpVtbl->ReleaseTypeAttr(controlHalf, attr);
    collectionHalf->lpVtbl->GetTypeAttr(collectionHalf, &attr);
    GUID collectionIid = attr->guid;
    collectionHalf->lpVtbl->ReleaseTypeAttr(collectionHalf, attr);

    int putImages = OffsetOf(controlHalf, "ImageList", INVOKE_PROPERTYPUT);
    int getImages = OffsetOf(controlHalf, "ImageList", INVOKE_PROPERTYGET);
    int getItems = OffsetOf(controlHalf, "Items", INVOKE_PROPERTYGET);
    int getCount = OffsetOf(collectionHalf, "Count", INVOKE_PROPERTYGET);
    CHECK(putImages > 0 && getImages > 0 && getItems > 0 && getCount > 0, "the slots");

    void* bar = NULL;
    CHECK(CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &iid, &bar) == 0 && bar, "CoCreateInstance");
    if (bar && putImages > 0 && getImages > 0 && getItems > 0 && getCount > 0) {
        LONG value = 0;
        HRESULT (*putList)(void*, LONG) = (HRESULT(*)(void*, LONG))Slot(bar, putImages);
        HRESULT (*getList)(void*, LONG*) = (HRESULT(*)(void*, LONG*))Slot(bar, getImages);
        HRESULT (*items)(void*, void**) = (HRESULT(*)(void*, void**))Slot(bar, getItems);
        CHECK(getList(bar, &value) == (HRESULT)0x800A017Cu, "no image list yet");
        CHECK(putList(bar, 5) == 0 && getList(bar, &value) == 0 && value == 5, "ImageList 5, got %d", value);
        /* An object the control hands out, reached through its own vtable. */
        void* dispatch = NULL;
        void* list = NULL;
        CHECK(items(bar, &dispatch) == 0 && dispatch, "get Items");
        if (dispatch) {
            CHECK(((IUnknown*)dispatch)->lpVtbl->QueryInterface(dispatch, &collectionIid, &list) == 0 && list,
                "Items answers IItemCollection");
            ((IUnknown*)dispatch)->lpVtbl->Release(dispatch);
        }
        if (list) {
            HRESULT (*countOf)(void*, LONG*) = (HRESULT(*)(void*, LONG*))Slot(list, getCount);
            value = -1;
            CHECK(countOf(list, &value) == 0 && value == 0, "an empty bar, got %d", value);
            ((IUnknown*)list)->lpVtbl->Release(list);
        }
    }
    if (bar)
        ((IUnknown*)bar)->lpVtbl->Release(bar);
    controlHalf->lpVtbl->Release(controlHalf);
    collectionHalf->lpVtbl->Release(collectionHalf);
    coclass->lpVtbl->Release(coclass);
    control->lpVtbl->Release(control);
    collection->lpVtbl->Release(collection);
    lib->lpVtbl->Release(lib);
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        printf("usage: typelib_client libserialctl.so libuictl.so\n");
        return 2;
    }
    CHECK(Register(argv[1]) && Register(argv[2]), "the servers register");
    SerialControl(argv[1]);
    CommandBarControl(argv[2]);
    if (failures) {
        printf("%d check(s) failed\n", failures);
        return 1;
    }
    printf("early binding through the type libraries: ok\n");
    return 0;
}
