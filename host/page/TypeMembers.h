// What the live page reads from an object's type information: its members
// with their argument names and types, and the enumerations of its type
// library, for the page's property grid and method rows.
//
// Thread safety: the script's thread (they call the object).
#pragma once

#include <lua.hpp>

namespace ce::host {

// Sets members and enums (below) in the table at the top of L's stack.
//
// web.members(obj): every member of the object's interface, in declaration
// order: {name=, id=, kind="property"|"method", get=, put=, args=, vt=,
// help=, group= (the interface's name), enum= (a property's enumeration, when
// its type names one), params = {{name=, vt=, optional=, enum=}, ...}}. Nil
// when the object has no type information.
//
// web.enums(obj): the enumerations of the object's type library:
// {{name=, help=, values = {{name=, value=}, ...}}, ...}; empty when it has
// no library.
void AddTypeFunctions(lua_State* L);

} // namespace ce::host
