// What host.members, host.dump and host.log_events read of an object's type
// information (defined in Inspect.cpp).
//
// Thread safety: the script's thread.
#pragma once

#include "bridge/LuaHost.h"

#include <string>

namespace ce::host {

// The name a type information gives itself ("SerialControl"), or "".
std::string InfoName(ITypeInfo* info);
// The object's dispatch type information (a new reference), or null.
ITypeInfo* DispatchInfo(ObjectRef& ref);
// The coclass of an object that provides class information (a new
// reference), or null.
ITypeInfo* ClassInfo(ObjectRef& ref);

// Registers host.log_events (LogEvents.cpp) into the `host` table on the
// stack top, after host.connect.
void OpenLogEvents(lua_State* L);

} // namespace ce::host
