// The names of results: from a control's type library (its result
// enumeration, with the constant's help string) or the platform's own table
// of the results it defines (E_INVALIDARG, DISP_E_UNKNOWNNAME, ...).
//
//     std::string name, help;
//     if (!TypeLibraryResult(info, hr, &name, &help) && PlatformResultName(hr))
//         name = PlatformResultName(hr);
//
// Thread safety: pure functions; TypeLibraryResult on the object's thread.
#pragma once

#include "com/Com.h"
#include "oleaut/OleAuto.h"
#include "oleaut/TypeInfo.h"

#include <string>

namespace ce::host {

// The platform's name of a failure it defines, or null.
const char* PlatformResultName(HRESULT hr);

// Looks for hr among the constants of the enumerations of the library that
// holds info (failures only); fills the constant's name and help string.
bool TypeLibraryResult(ITypeInfo* info, HRESULT hr, std::string* name, std::string* help);

} // namespace ce::host
