// Drives automation objects from fuzz bytes: each input is decoded into a
// sequence of IDispatch calls (a member by DISPID or by name; get, put, put
// by reference or method, or any other flags; 0 to 6 arguments of any type)
// on the objects the sequence holds, with releases of objects in between.
// Objects that calls hand back join the pool and are called in turn.
//
// What a class's members may answer is data, one table per class keyed by
// the class's type name:
//
//     const cefuzz::ClassRules kRules {
//         u"ISerialControl",
//         {
//             { u"PortNumber", cefuzz::Kind::Put, { SERIAL_E_BADVALUE } },
//             { u"Opened", cefuzz::Kind::Put, { SERIAL_E_OPEN, SERIAL_E_NOTOPEN } },
//         },
//         { SERIAL_E_OPEN, SERIAL_E_NOTOPEN }, // results that carry error information
//         {},                                  // results any member may answer
//     };
//
// Every member may also answer S_OK and the class's results for any member;
// a member the table does not name may answer only those. One step kind arms
// the platform's failure injector for the next 1 to 3 allocations before a
// call and disarms it after; only that call may also answer the results
// listed "under injection", the class's and the member's, and a failure with
// error information may then come without a description, whose allocation
// may be the one that failed. The members themselves, their kinds
// and result types come from the object's type information. A result a
// member is not allowed, a result of the wrong type, a boolean other than
// -1 or 0, a failure the dispatch layer cannot give, or a reference to an
// unrelated object that is not given back fails the run.
//
// Thread safety: one thread, the one that owns the objects' windows.
#pragma once

#include "FuzzSupport.h"

#include <functional>
#include <vector>

namespace cefuzz {

enum class Kind {
    Get,
    Put,
    Method,
};

struct MemberRule {
    const char16_t* name { nullptr };
    Kind kind { Kind::Get };
    std::vector<HRESULT> allowed;
    // What the member may answer besides when its allocations fail.
    std::vector<HRESULT> underInjection {};
};

struct ClassRules {
    const char16_t* typeName { nullptr };
    std::vector<MemberRule> members;
    // Failures that set the thread's error information, so a call with an
    // EXCEPINFO must come back with a description.
    std::vector<HRESULT> withErrorInfo;
    // Results every member of the class may answer, such as the failure of
    // an object whose record is gone.
    std::vector<HRESULT> anyMember;
    // Results every member may answer when its allocations fail, such as
    // E_OUTOFMEMORY.
    std::vector<HRESULT> underInjection {};
};

struct DriverOptions {
    // The tables of every class the sequence may meet.
    std::vector<const ClassRules*> classes;
    // Called for an environment step (a line event, a user action); gets the
    // input to read its choices from.
    std::function<void(FuzzedDataProvider&)> environment;
    // An object that values may carry although it belongs to nobody here.
    IDispatch* unrelated { nullptr };
    // Objects that the environment or an event sink obtained, one reference
    // each; the sequence takes them over after every step.
    std::vector<IDispatch*>* arrivals { nullptr };
    // When set, the objects the sequence still holds at its end (all but
    // the root) are handed over here instead of released, one reference
    // each, so that a target can call them after their owner is gone.
    std::vector<IDispatch*>* keep { nullptr };
    // Called after every call with its description, its result and whether
    // it ran with the failure injector armed and met a failure, so that a
    // target can check the state a call that answered S_OK left.
    std::function<void(const std::string& call, HRESULT hr, bool injected)> afterCall;
};

// Calls every member of the object's type information once, with arguments
// of the declared count, and fails the run unless each one answers
// `expected`.
void ExpectEveryMemberAnswers(IDispatch* object, HRESULT expected, const DriverOptions& options, const char* why);

// Whether the call in progress runs with the failure injector armed, so that
// event handlers reached from it can tell allocation failures from faults.
bool InjectionArmed();

// The type name of an object's type information; empty when it has none.
std::u16string TypeNameOf(IDispatch* object);

// Runs one input against `root`, which stays referenced by the caller.
// Everything the sequence obtained is released before it returns.
void RunDispatchSequence(FuzzedDataProvider& in, IDispatch* root, const DriverOptions& options);

} // namespace cefuzz
