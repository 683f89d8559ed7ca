// Type information objects made over the descriptions of oleaut/TypeDesc.h,
// and the registration of a type library description. ITypeInfo, ITypeLib,
// their structures and LoadTypeLib are declared in the public header.
//
//     ITypeInfo* info = nullptr;
//     if (SUCCEEDED(ce::CreateTypeInfo(kISerialControl, &info))) {
//         TYPEATTR* attr = nullptr;
//         info->GetTypeAttr(&attr); // TKIND_DISPATCH, cFuncs, ...
//         info->ReleaseTypeAttr(attr);
//         info->Release();
//     }
//
// IDispatch and IUnknown are named with their identifiers and vtable sizes;
// their members are not described. Enumeration constants are members
// 0x40000000 + position. A type info made from a description that a library
// announced (AnnounceTypeLib; the COM class library announces each server's
// libraries while it is loaded) knows that library: GetContainingTypeLib
// gives it and the type's index.
//
// Thread safety: the objects are immutable after creation and keep atomic
// reference counts; any thread may use them.
#pragma once

#include "ceplatform/oleaut.h"
#include "oleaut/TypeDesc.h"

namespace ce {

// New type information objects over descriptions that outlive them
// (descriptions are static data). E_POINTER for a null out pointer,
// E_OUTOFMEMORY when the allocation fails.
CEAPI HRESULT CreateTypeInfo(const InterfaceDesc& desc, ITypeInfo** ppTInfo);
CEAPI HRESULT CreateTypeInfo(const CoClassDesc& desc, ITypeInfo** ppTInfo);
CEAPI HRESULT CreateTypeLib(const TypeLibDesc& desc, ITypeLib** ppTLib);
// As CreateTypeLib; the library object owns one reference to module (from
// LoadLibrary) and frees it when it goes, or at once when it cannot be made.
CEAPI HRESULT CreateTypeLibOfModule(const TypeLibDesc& desc, HMODULE module, ITypeLib** ppTLib);

// Type infos made from the interfaces and classes of an announced library
// know it. Announcements count: each is withdrawn once.
CEAPI void AnnounceTypeLib(const TypeLibDesc& desc);
CEAPI void WithdrawTypeLib(const TypeLibDesc& desc);

// Writes HKEY_CLASSES_ROOT\TypeLib\{libid}\<major>.<minor> (the library's
// name, its 0\linux64 path, FLAGS and HELPDIR) and, for each interface,
// HKEY_CLASSES_ROOT\Interface\{iid} (its name, the automation proxy class and
// the library it lives in). E_INVALIDARG without a path or library id,
// TYPE_E_REGISTRYACCESS when the registry refuses a write.
CEAPI HRESULT RegisterTypeLibDesc(const TypeLibDesc& desc, LPCOLESTR path);
// Removes what RegisterTypeLibDesc wrote; TYPE_E_LIBNOTREGISTERED when the
// library's version was not registered.
CEAPI HRESULT UnregisterTypeLibDesc(const TypeLibDesc& desc);

} // namespace ce
