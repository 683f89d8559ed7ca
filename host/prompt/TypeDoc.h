// What ctlhost prints from a control's type library: --members, every
// interface, enumeration and member of the library with its help string, and
// --doc, the user's reference of the controls in Markdown (docs/controls.md
// is its output).
//
//     ctlhost --members uictl.CommandBarControl
//     ctlhost --doc > docs/controls.md
//
// Both create the control once (through the registry, as a container does),
// take its class information and walk the library that contains it.
//
// Thread safety: the program's main thread only.
#pragma once

#include "oleaut/OleAuto.h"
#include "oleaut/TypeInfo.h"

#include <string>
#include <vector>

namespace ce::host {

// A member's type as text: as an interface definition spells it ("long",
// "IDispatch*", "SAFEARRAY(BSTR)"), or with `friendly` as the reference
// names it for script writers ("number", "text", "array of byte").
std::string DescribeType(ITypeInfo* info, const TYPEDESC& type, bool friendly = false);

// Prints the members of the control's type library; returns the exit status.
int ListMembers(const std::string& progId);

// The ProgIDs --doc documents when none is given.
const std::vector<std::string>& ReferenceControls();
// Prints the reference of these controls; examplesDir holds
// reference/<ProgID>.lua, each control's example. Returns the exit status.
int WriteReference(const std::vector<std::string>& progIds, const std::string& examplesDir);

} // namespace ce::host
