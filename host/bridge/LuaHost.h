// The script bridge, shared by every room above it: the Lua value types
// (objects, exact-type values, errors, connections), the conversions between
// Lua values and VARIANTs, and the script's process-wide state. The
// container it works on is in container/.
//
// Lua is a C library and raises errors with longjmp, which skips C++
// destructors. Every function registered with Lua is therefore split in
// two: the body builds its C++ objects inside its own frame and, on failure,
// pushes the error value and returns -1; a thin wrapper (CE_LUA_FUNCTION)
// calls lua_error only after that frame is gone.
//
// Thread safety: everything here belongs to the thread that runs the script.
// Event sinks refuse to touch Lua from any other thread.
#pragma once

#include "com/Com.h"
#include "oleaut/ErrorInfo.h"
#include "oleaut/OleAuto.h"
#include "oleaut/TypeInfo.h"

#include <lua.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// The error raised for a Lua value whose object the script released.
#ifndef CO_E_OBJNOTCONNECTED
#define CO_E_OBJNOTCONNECTED CE_HR(0x800401FD)
#endif

namespace ce::host {

inline constexpr char kObjectMeta[] = "ctlhost.object";
inline constexpr char kVariantMeta[] = "ctlhost.variant";
inline constexpr char kErrorMeta[] = "ctlhost.error";
inline constexpr char kConnectionMeta[] = "ctlhost.connection";
inline constexpr char kSimulatedMeta[] = "ctlhost.simulated";
inline constexpr char kPtyMeta[] = "ctlhost.pty";
// The Lua registry field that holds host.null, which converts to VT_NULL.
inline constexpr char kNullKey[] = "ctlhost.nullvalue";

// A failed call as the script sees it.
struct CallError {
    CallError() = default;
    CallError(HRESULT result, std::string text, std::string from, std::string called)
        : hr(result)
        , description(std::move(text))
        , source(std::move(from))
        , member(std::move(called))
    {
    }

    HRESULT hr { E_FAIL };
    std::string description;
    std::string source;
    std::string member;
    // The result's name and help string from the object's type library;
    // when empty, PushError names it from the platform's table.
    std::string name;
    std::string help;
};

// Why the serial port of `object` (a control with a PortNumber) last failed
// to open, or which setting its device refused; "" when the object is no
// serial control or the platform knows nothing.
std::string SerialFailureOf(IDispatch* object);

// Pushes the error table (hresult, name, description, source, member,
// where, and help when known).
void PushError(lua_State* L, const CallError& error);
// The one line ctlhost prints for the error value at idx: an error table's
// where, then tostring(err) with the result's name after its number and the
// help in brackets ("stdin:1: PortNumber: 0x8E2901F5 SERIAL_E_BADVALUE
// (A value outside ...)"); any other value as tostring gives it, without
// a traceback that a message handler added.
std::string ErrorLine(lua_State* L, int idx);
// host.traceback(on): whether printed errors show the stack; -1 when the
// script never said (a script's uncaught error shows it, the prompt not).
int TracebackSetting();
// The text of a failure the object did not describe (dispatch faults and
// common codes), or "".
std::string DescribeResult(HRESULT hr);

class EmbeddedControl;

// The state behind a Lua object value.
struct ObjectRef {
    IUnknown* unknown { nullptr };
    IDispatch* dispatch { nullptr };
    // Set for a control made by host.create; holds a reference on it.
    EmbeddedControl* site { nullptr };
    ITypeInfo* typeInfo { nullptr };
    bool typeInfoTried { false };
    // DISPID -> whether obj.Name must return a callable (a method or a
    // property that takes arguments).
    std::unordered_map<DISPID, bool> callable;
};

// An exact-type value. A by-reference value points into `storage`.
struct VariantBox {
    VARIANT value;
    VARIANT storage;
};

// Pushes a new object value holding its own reference on unknown (nil for
// null). site may be null.
void PushObject(lua_State* L, IUnknown* unknown, EmbeddedControl* site = nullptr);
// The object value at idx, or null when idx holds none.
ObjectRef* ToObject(lua_State* L, int idx);
// As ToObject, but fails (pushing the error) for a released object.
ObjectRef* CheckLiveObject(lua_State* L, int idx, const char* member, bool* failed);
// The object's type information (cached in ref), or null.
ITypeInfo* TypeInfoOf(ObjectRef& ref);
// The names of the members the type information lists (methods,
// properties, variables), without hidden and restricted ones, sorted.
std::vector<std::string> MemberNamesOf(ObjectRef& ref);
// "; did you mean X?" for a name the object does not know, from those
// names (the closest by edit distance, ignoring case), or "".
std::string SuggestMember(ObjectRef& ref, const std::string& name);
// The same from any list of names.
std::string Suggest(const std::vector<std::string>& names, const std::string& name);

// Releases what the value holds; later use raises "released object".
void ReleaseObjectRef(ObjectRef& ref);
// The IUnknown identity of an object value (not AddRef'd), or null.
IUnknown* IdentityOf(ObjectRef& ref);

// Converts the Lua value at idx into *out (initialised by the call, owned by
// the caller). False with *error filled when the value cannot be passed.
bool ToVariant(lua_State* L, int idx, VARIANT* out, CallError* error);
// Pushes the Lua form of a VARIANT (by-reference values are dereferenced).
void PushVariant(lua_State* L, const VARIANT& v);
// Pushes a new exact-type value that takes ownership of v.
VariantBox* PushVariantBox(lua_State* L, const VARIANT& v);

// Invokes a member through GetIDsOfNames and Invoke. Arguments are the Lua
// values at [firstArg, firstArg + argCount); for a put, the last of them is
// the value. Pushes the result (and its VARTYPE with withType) and returns
// the number of values pushed, or pushes the error and returns -1.
int InvokeMember(lua_State* L, ObjectRef& ref, const char* name, WORD flags, int firstArg, int argCount,
    bool withType);

// The script's process-wide state.
struct HostState {
    lua_State* lua { nullptr };
    // The first error a handler raised during a COM call, kept in the Lua
    // registry until the call returns.
    int pendingEventError { LUA_NOREF };
    // Object values alive, for the exit-time leak check.
    std::atomic<long> liveObjects { 0 };
};
HostState& State();

// Pushes the pending handler error and returns true when there is one.
bool TakePendingEventError(lua_State* L);

// Registration of the library parts into the `host` table on the stack top.
void OpenValues(lua_State* L);
// The functions and constants of exact-type values (called by OpenValues).
void OpenTypedValues(lua_State* L);
void OpenObjects(lua_State* L);
void OpenEvents(lua_State* L);
void OpenLoop(lua_State* L);
void OpenEmbedding(lua_State* L);
void OpenPersistence(lua_State* L);
void OpenSerial(lua_State* L);
void OpenServers(lua_State* L);
// host.console (Console.cpp): the user's terminal in raw mode, restored at
// every exit and on signals.
void OpenConsole(lua_State* L);
// Puts the terminal's saved modes back now if host.console.raw() changed
// them, for a program about to end without its exit handlers (_exit).
void RestoreConsole();

// Ctrl-C at the prompt: RequestInterrupt (async-signal-safe; PrepareWakeups
// of container/Wakeup.h must have run) makes host.pump, host.wait and
// host.sleep end at once with the error "interrupted" until ClearInterrupt.
void RequestInterrupt();
bool InterruptRequested();
void ClearInterrupt();

// Reports on stderr what is still alive at exit (object values, controls,
// records, sinks, servers that cannot unload); true when all is clean.
bool CheckForLeaks();

} // namespace ce::host

// Defines `name` as a Lua C function over `name##Body`, which returns the
// number of results or -1 with the error value pushed.
#define CE_LUA_FUNCTION(name)                       \
    static int name##Body(lua_State* L);            \
    static int name(lua_State* L)                   \
    {                                               \
        int results = ::ce::host::RunBody(L, &name##Body); \
        if (results < 0)                            \
            return lua_error(L);                    \
        return results;                             \
    }                                               \
    static int name##Body(lua_State* L)

namespace ce::host {
// Runs a body, turning C++ exceptions (out of memory) into an error value.
int RunBody(lua_State* L, int (*body)(lua_State*));
} // namespace ce::host
