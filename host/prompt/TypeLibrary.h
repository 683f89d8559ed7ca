// A control's type library read once into plain records, for --members and
// --doc (TypeDoc.h).
//
//     typelib::Library lib;
//     if (typelib::ReadLibrary("uictl.CommandBarControl", lib)) ...
//
// Thread safety: the program's main thread only.
#pragma once

#include "oleaut/OleAuto.h"
#include "oleaut/TypeInfo.h"

#include <string>
#include <vector>

namespace ce::host::typelib {

struct Param {
    std::string name;
    std::string type;
    std::string friendlyType;
    bool optional { false };
};

// One FUNCDESC of the dispatch half.
struct Function {
    MEMBERID memid { 0 };
    INVOKEKIND invkind { INVOKE_FUNC };
    std::string name;
    std::vector<Param> params;
    std::string result;
    std::string friendlyResult;
    std::string doc;
};

struct Interface {
    std::string name;
    std::string doc;
    GUID iid {};
    bool dual { false };
    bool events { false };
    std::vector<Function> functions;
};

struct Constant {
    std::string name;
    LONG value { 0 };
    std::string doc;
    std::vector<std::string> texts;
};

struct Enumeration {
    std::string name;
    std::string doc;
    std::vector<Constant> values;
};

struct Library {
    std::string progId;
    std::string className;
    std::string classDoc;
    GUID clsid {};
    bool hasLib { false };
    std::string libName;
    std::string libDoc;
    GUID libid {};
    WORD major { 0 };
    WORD minor { 0 };
    // The control's own interfaces first (default, then source), then the
    // library's others in its order.
    std::vector<Interface> interfaces;
    std::vector<Enumeration> enums;
};

// Creates the control of progId once (through the registry, as a container
// does), takes its class information and reads the library that holds it.
// False (with a message on stderr) when any step fails.
bool ReadLibrary(const std::string& progId, Library& out);

// The registry form of a GUID: {XXXXXXXX-...}.
std::string GuidOf(const GUID& guid);

} // namespace ce::host::typelib
