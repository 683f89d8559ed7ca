/*
 * Turns fuzz input into a sequence of automation calls on a root object and on the objects those
 * calls return, and checks the answers against type information and rule tables. A Sequence holds
 * a pool of owned references and at each step releases, duplicates or calls an entry, pumps
 * messages or lets the caller change the environment. DescribeObject reads a type once, and its
 * record then guides both the choice of calls and the judgement of their results. Some calls run
 * with allocation failures armed; g_injectionArmed then widens what the checks accept and has to
 * stay set until they are done.
 */
#include "DispatchDriver.h"

#include "oleaut/TypeInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace cefuzz {

namespace {

// Limits for one input: steps in a sequence, references held at a time, and arguments to a call.
// kMaxArgs also sizes the fixed argument arrays, so an argument count has to be clipped to it
// before they are filled.
constexpr int kMaxSteps = 48;
constexpr size_t kMaxPool = 12;
constexpr UINT kMaxArgs = 6;

// Set for the duration of a call made with the failure injector armed.
bool g_injectionArmed = false;

// With CEFUZZ_STATS set, how the calls under injection ended is printed
// when the process exits.
struct InjectionStats {
    // Counts each call made with failures armed, even if the call made no allocation; hit counts
    // those in which one did fail.
    unsigned long injected { 0 };
    // Calls during which at least one allocation failed, by their result
    // (the code inside DISP_E_EXCEPTION).
    unsigned long hit { 0 };
    std::map<HRESULT, unsigned long> results;
    // The members that answered S_OK although an allocation failed.
    std::map<std::string, unsigned long> succeeded;

    // Runs when the process exits, since g_stats is a global.
    ~InjectionStats()
    {
        if (!std::getenv("CEFUZZ_STATS"))
            return;
        std::fprintf(stderr, "cefuzz: %lu calls under injection, %lu met a failed allocation:", injected, hit);
        for (const auto& [hr, count] : results)
            std::fprintf(stderr, " %s %lu", HexResult(hr).c_str(), count);
        std::fprintf(stderr, "\n");
        for (const auto& [member, count] : succeeded)
            std::fprintf(stderr, "cefuzz:   S_OK after a failed allocation: %s %lu\n", member.c_str(), count);
    }
};
InjectionStats g_stats;

// One function of the type information. A property that can be read and written has two records
// with the same id, told apart by kind.
struct MemberInfo {
    DISPID id { 0 };
    Kind kind { Kind::Get };
    std::u16string name;
    std::vector<std::u16string> paramNames;
    SHORT params { 0 };
    VARTYPE resultVt { VT_EMPTY };
    // Each parameter's declared type (VT_PTR for one passed by reference).
    std::vector<VARTYPE> paramVts;
};

// Without a table for the type, rules is null and the checks that depend on a table are skipped.
struct ClassInfo {
    std::u16string typeName;
    std::vector<MemberInfo> members;
    const ClassRules* rules { nullptr };
};

// Owns one reference to the object. The info is borrowed from the records kept by DescribeObject,
// which last for the whole run.
struct PoolEntry {
    IDispatch* object { nullptr };
    const ClassInfo* info { nullptr };
};

// CEFUZZ_TRACE=1 names every object a sequence comes to hold, which shows
// what a seed reaches.
bool Tracing()
{
    static const bool tracing = std::getenv("CEFUZZ_TRACE") != nullptr;
    return tracing;
}

// Maps a to z onto A to Z by subtracting 0x20, so 'c' (0x63) becomes 'C' (0x43). Other characters
// pass unchanged.
char16_t Fold(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - 0x20) : c;
}

bool SameName(const std::u16string& a, const char16_t* b)
{
    size_t i = 0;
    for (; b[i]; ++i) {
        if (i >= a.size() || Fold(a[i]) != Fold(b[i]))
            return false;
    }
    // b has ended here, so the names are equal only if a ends at the same place: "Count" does not
    // match "Counts", whichever side is the longer one.
    return i == a.size();
}

std::u16string FromBstr(BSTR text)
{
    return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

Kind KindOf(INVOKEKIND kind)
{
    // Put and putref become one kind, so a member table needs one rule for both.
    if (kind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF))
        return Kind::Put;
    if (kind & INVOKE_PROPERTYGET)
        return Kind::Get;
    return Kind::Method;
}

// What the object's type information says about it; one record per type
// name for the whole run.
const ClassInfo* DescribeObject(IDispatch* object, const DriverOptions& options)
{
    // The map holds pointers to the records, so their addresses stay the same as it grows and pool
    // entries can keep them. The rules found at the first meeting with a type name stay with it
    // for later calls too. An object without type information gets the nameless record, which has
    // no members and no rules.
    static std::map<std::u16string, std::unique_ptr<ClassInfo>> known;
    static ClassInfo nameless;
    ITypeInfo* typeInfo = nullptr;
    if (FAILED(object->GetTypeInfo(0, 0, &typeInfo)) || !typeInfo)
        return &nameless;
    BSTR nameText = nullptr;
    // Id -1 asks for the name of the type itself. If the call fails the text stays null and the
    // type is filed under an empty name.
    typeInfo->GetDocumentation(-1, &nameText, nullptr, nullptr, nullptr);
    std::u16string typeName = FromBstr(nameText);
    SysFreeString(nameText);
    auto found = known.find(typeName);
    if (found != known.end()) {
        typeInfo->Release();
        return found->second.get();
    }
    auto info = std::make_unique<ClassInfo>();
    info->typeName = typeName;
    for (const ClassRules* rules : options.classes) {
        if (SameName(typeName, rules->typeName))
            info->rules = rules;
    }
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(typeInfo->GetTypeAttr(&attr)) && attr) {
        for (UINT i = 0; i < attr->cFuncs; ++i) {
            FUNCDESC* desc = nullptr;
            // A function that cannot be read is left out, and the shortened record would then
            // serve the whole run. Invoke disarms the failure injector before it adopts a result,
            // so that armed failures do not cause this.
            if (FAILED(typeInfo->GetFuncDesc(i, &desc)) || !desc)
                continue;
            MemberInfo member;
            member.id = desc->memid;
            member.kind = KindOf(desc->invkind);
            member.params = desc->cParams;
            member.resultVt = desc->elemdescFunc.tdesc.vt;
            for (SHORT p = 0; p < desc->cParams; ++p)
                member.paramVts.push_back(desc->lprgelemdescParam[p].tdesc.vt);
            // Room for the member's name and seven parameters.
            BSTR names[8] {};
            UINT count = 0;
            if (SUCCEEDED(typeInfo->GetNames(desc->memid, names, 8, &count))) {
                for (UINT k = 0; k < count; ++k) {
                    // The member comes first, so paramNames[0] is the first parameter. The list
                    // can be shorter than params, because the value of a property put has no name.
                    if (k == 0)
                        member.name = FromBstr(names[k]);
                    else
                        member.paramNames.push_back(FromBstr(names[k]));
                    SysFreeString(names[k]);
                }
            }
            info->members.push_back(std::move(member));
            typeInfo->ReleaseFuncDesc(desc);
        }
        typeInfo->ReleaseTypeAttr(attr);
    }
    typeInfo->Release();
    // Taken before the move below empties info.
    const ClassInfo* result = info.get();
    known.emplace(typeName, std::move(info));
    return result;
}

// The member a table-driven Invoke picks for a DISPID and flags.
const MemberInfo* SelectMember(const ClassInfo& info, DISPID id, WORD flags)
{
    auto find = [&](Kind kind) -> const MemberInfo* {
        for (const MemberInfo& m : info.members) {
            if (m.id == id && m.kind == kind)
                return &m;
        }
        return nullptr;
    };
    // A put flag decides alone, whatever other flags are set, and there is no fallback to a getter
    // or a method.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
        return find(Kind::Put);
    if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)))
        return nullptr;
    // With both the method and the get flag a getter is preferred. Either flag alone still falls
    // back to the other kind, so DISPATCH_METHOD on the id of a plain property finds its getter.
    Kind first = (flags & DISPATCH_PROPERTYGET) ? Kind::Get : Kind::Method;
    Kind second = first == Kind::Get ? Kind::Method : Kind::Get;
    if (const MemberInfo* m = find(first))
        return m;
    return find(second);
}

const MemberRule* RuleFor(const ClassRules& rules, const MemberInfo& member)
{
    for (const MemberRule& rule : rules.members) {
        // The kind has to match as well as the name, so a property's get and put can allow
        // different results.
        if (rule.kind == member.kind && SameName(member.name, rule.name))
            return &rule;
    }
    return nullptr;
}

bool Contains(const std::vector<HRESULT>& list, HRESULT hr)
{
    for (HRESULT h : list) {
        if (h == hr)
            return true;
    }
    return false;
}

// The results that the dispatch layer gives for the call itself: argument
// counts, names and conversions (when the call gives it cause:
// DispatchLayerCould).
bool IsDispatchLayerResult(HRESULT hr)
{
    switch (hr) {
    case DISP_E_BADPARAMCOUNT:
    case DISP_E_PARAMNOTFOUND:
    case DISP_E_TYPEMISMATCH:
    case DISP_E_OVERFLOW:
    case DISP_E_PARAMNOTOPTIONAL:
    case DISP_E_BADVARTYPE:
    case DISP_E_NONAMEDARGS:
    case E_INVALIDARG:
        return true;
    default:
        return false;
    }
}

// Whether the dispatch layer itself could have answered `hr` for this call:
// a count, name or conversion failure needs a call that has the fault.
// Otherwise the result is the member's and its table must allow it.
bool DispatchLayerCould(HRESULT hr, const MemberInfo& member, WORD flags, const DISPPARAMS& params)
{
    // The usual flag values. Another combination gives the dispatch layer cause to answer
    // E_INVALIDARG.
    const WORD standard[] = { DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                              DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF };
    bool plainFlags = std::find(std::begin(standard), std::end(standard), flags) != std::end(standard);
    bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    // The normal form of a property put: exactly one named argument, which is the new value.
    bool namedValue = params.cNamedArgs == 1 && params.rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
    bool otherNames = params.cNamedArgs > 0 && !(put && namedValue);
    UINT argc = params.cArgs;
    // Any argument not of its parameter's declared type needs a conversion
    // (rgvarg holds the arguments last first).
    bool converts = otherNames;
    bool missing = false;
    for (UINT i = 0; i < argc; ++i) {
        // With 3 arguments, i = 0 reads rgvarg[2], the first parameter.
        const VARIANT& arg = params.rgvarg[argc - 1 - i];
        // Automation passes an omitted optional argument as VT_ERROR, so one of these counts as a
        // missing argument.
        if (arg.vt == VT_ERROR)
            missing = true;
        // An argument beyond the declared parameters is compared with VT_EMPTY.
        VARTYPE declared = i < member.paramVts.size() ? member.paramVts[i] : VT_EMPTY;
        if (declared == VT_VARIANT) {
            // A variant parameter takes plain values as they are, so a VT_I4 needs no conversion.
            // A reference, an array, a nested variant or a type above VT_UI8 (21), such as VT_INT
            // (22), may need one.
            VARTYPE base = arg.vt & ~VT_BYREF;
            if ((arg.vt & VT_BYREF) || (arg.vt & VT_ARRAY) || base > VT_UI8 || base == VT_VARIANT)
                converts = true;
        } else if (arg.vt != declared) {
            converts = true;
        }
    }
    // Each result needs its own cause in the call. A VT_I4 passed to a single VT_I4 parameter
    // leaves converts false and the count right, so DISP_E_TYPEMISMATCH gives false here and is
    // then held against the member's table.
    switch (hr) {
    case DISP_E_BADPARAMCOUNT:
        return argc != UINT(member.params) || otherNames;
    case DISP_E_PARAMNOTOPTIONAL:
        return argc < UINT(member.params) || missing || otherNames;
    case DISP_E_TYPEMISMATCH:
    case DISP_E_OVERFLOW:
    case DISP_E_BADVARTYPE:
        return converts || argc != UINT(member.params);
    case DISP_E_NONAMEDARGS:
        return params.cNamedArgs > 0;
    case DISP_E_PARAMNOTFOUND:
        // A property put that does not name its value also gives cause for this result.
        return params.cNamedArgs > 0 || (put && !namedValue);
    case E_INVALIDARG:
        return !plainFlags || otherNames || (put && !namedValue);
    default:
        return false;
    }
}

std::string Describe(const ClassInfo& info, const MemberInfo* member, DISPID id, WORD flags, UINT argc)
{
    std::string text = Narrow(info.typeName) + ".";
    // A call that selects no member is shown by its number, as in "dispid 42".
    text += member ? Narrow(member->name) : "dispid " + std::to_string(id);
    text += " flags " + std::to_string(flags) + " with " + std::to_string(argc) + " arguments";
    return text;
}

// Whether a result is one the class or the member may answer only when its
// allocations fail.
bool AllowedUnderInjection(const ClassInfo& info, const MemberInfo* member, HRESULT hr)
{
    if (!info.rules || !g_injectionArmed)
        return false;
    if (Contains(info.rules->underInjection, hr))
        return true;
    // The class-wide list came first; a member can allow further results of its own.
    const MemberRule* rule = member ? RuleFor(*info.rules, *member) : nullptr;
    return rule && Contains(rule->underInjection, hr);
}

// Checks that a member's own result is one its table allows.
void CheckMemberResult(const ClassInfo& info, const MemberInfo& member, HRESULT hr, const std::string& call)
{
    // The cheap and general grounds come first: success, no table, a result allowed for the whole
    // class, or one allowed under injection. A member without a rule of its own has nothing beyond
    // these.
    if (hr == S_OK || !info.rules || Contains(info.rules->anyMember, hr) || AllowedUnderInjection(info, &member, hr))
        return;
    const MemberRule* rule = RuleFor(*info.rules, member);
    if (rule && Contains(rule->allowed, hr))
        return;
    Fail(g_injectionArmed ? "a member answered a result its table does not allow, under injection"
                          : "a member answered a result its table does not allow",
        call + " -> " + HexResult(hr));
}

// Called after S_OK only, as a failed call promises no value.
void CheckResultValue(const MemberInfo& member, const VARIANT& result, const std::string& call)
{
    if (member.kind == Kind::Put)
        return;
    VARTYPE declared = member.resultVt;
    // A variant result may hold whatever type it likes, and the other three declare no value to
    // compare.
    if (declared == VT_VARIANT || declared == VT_EMPTY || declared == VT_VOID || declared == VT_HRESULT)
        return;
    // An empty result is accepted for a declared type; a filled one must match exactly, without
    // conversion.
    if (result.vt != declared && result.vt != VT_EMPTY)
        Fail("a result has another type than the member's", call + ": vt " + std::to_string(result.vt)
                + " instead of " + std::to_string(declared));
    // VARIANT_TRUE is -1, so a member that stores a C++ true as 1 is reported here.
    if (result.vt == VT_BOOL && result.boolVal != VARIANT_TRUE && result.boolVal != VARIANT_FALSE)
        Fail("a boolean result is neither -1 nor 0", call + ": " + std::to_string(result.boolVal));
}

// Plays one input. Each pool entry stands for one reference, so an object can be in the pool
// several times and lives on until its last entry is gone. The input and the options are kept by
// reference and have to outlive the sequence.
class Sequence {
public:
    Sequence(FuzzedDataProvider& in, IDispatch* root, const DriverOptions& options)
        : m_in(in)
        , m_options(options)
    {
        // The pool takes its own reference to the root, so releasing that entry during the run
        // does not use up the caller's.
        root->AddRef();
        m_root = root;
        m_pool.push_back({ root, DescribeObject(root, options) });
    }

    ~Sequence()
    {
        // Arrivals not yet collected are references too, and have to enter the pool before it is
        // emptied.
        TakeArrivals();
        for (size_t i = 0; i < m_pool.size(); ++i) {
            // With a keep list, ownership of the references passes to the caller. Entries for the
            // root are released even then.
            if (m_options.keep && m_pool[i].object != m_root)
                m_options.keep->push_back(m_pool[i].object);
            else
                m_pool[i].object->Release();
        }
    }

    void Run()
    {
        for (int step = 0; step < kMaxSteps && m_in.remaining_bytes() > 0; ++step) {
            // Values 4 to 11 fall to the default, so 8 of 13 steps are plain calls and one more,
            // 12, is a call with 1 to 3 failures armed.
            switch (m_in.ConsumeIntegralInRange<int>(0, 12)) {
            case 0:
                Release();
                break;
            case 1:
                if (m_options.environment)
                    m_options.environment(m_in);
                break;
            case 2:
                PumpMessages();
                break;
            case 3:
                Duplicate();
                break;
            case 12:
                Invoke(m_in.ConsumeIntegralInRange<LONG>(1, 3));
                break;
            default:
                Invoke();
                break;
            }
            // Objects handed over during the step join the pool here, so the next step can already
            // use them.
            TakeArrivals();
        }
    }

private:
    PoolEntry& PickEntry()
    {
        // Needs a pool that is not empty, since size() - 1 would wrap round. Both callers check
        // this first.
        return m_pool[m_in.ConsumeIntegralInRange<size_t>(0, m_pool.size() - 1)];
    }

    // Takes over the caller's reference: it goes into the pool or, when the pool is full, is
    // released.
    void Adopt(IDispatch* object)
    {
        if (m_pool.size() >= kMaxPool) {
            object->Release();
            return;
        }
        m_pool.push_back({ object, DescribeObject(object, m_options) });
        if (Tracing())
            std::fprintf(stderr, "cefuzz: holds %s\n", Narrow(m_pool.back().info->typeName).c_str());
    }

    void TakeArrivals()
    {
        if (!m_options.arrivals)
            return;
        // The list is swapped out first, so that an object arriving while these are adopted goes
        // into the emptied list and does not disturb the loop.
        std::vector<IDispatch*> arrived;
        arrived.swap(*m_options.arrivals);
        for (IDispatch* object : arrived)
            Adopt(object);
    }

    void Release()
    {
        // The root can be released like the rest, so the pool may run empty. The later steps that
        // need an object then do nothing.
        if (m_pool.empty())
            return;
        size_t index = m_in.ConsumeIntegralInRange<size_t>(0, m_pool.size() - 1);
        m_pool[index].object->Release();
        m_pool.erase(m_pool.begin() + long(index));
    }

    void Duplicate()
    {
        if (m_pool.empty())
            return;
        IDispatch* copy = nullptr;
        // QueryInterface adds a reference on success, and the new pool entry owns it.
        HRESULT hr = PickEntry().object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&copy));
        Expect(SUCCEEDED(hr) && copy, "an automation object refused IDispatch", HexResult(hr));
        Adopt(copy);
    }

    // Chooses the DISPID to call: a member's own, one found by name, or any.
    DISPID ChooseMember(const ClassInfo& info, IDispatch* object, const MemberInfo** chosen)
    {
        *chosen = nullptr;
        // Of ten values, 0 to 5 take a known member, 6 to 8 go through GetIDsOfNames and 9 takes a
        // reserved or arbitrary id. A type without members leaves 0 to 8 to the lookup by name.
        // Only the first way sets chosen, so after the others the flags and the argument count are
        // drawn freely.
        int how = m_in.ConsumeIntegralInRange<int>(0, 9);
        if (how < 6 && !info.members.empty()) {
            *chosen = &info.members[m_in.ConsumeIntegralInRange<size_t>(0, info.members.size() - 1)];
            return (*chosen)->id;
        }
        if (how < 9)
            return ByName(info, object);
        static constexpr DISPID kReservedIds[] = { 0, -1, -3, -4, -5, -514, -600, -605, 0x7FFFFFFF };
        return m_in.ConsumeBool() ? m_in.PickValueInArray(kReservedIds) : m_in.ConsumeIntegral<DISPID>();
    }

    DISPID ByName(const ClassInfo& info, IDispatch* object)
    {
        std::u16string name;
        const MemberInfo* meant = nullptr;
        // Three times in four a real member's name is used, and its id is then the expected
        // answer; otherwise the text is arbitrary and meant stays null.
        if (!info.members.empty() && m_in.ConsumeIntegralInRange<int>(0, 3) != 0) {
            meant = &info.members[m_in.ConsumeIntegralInRange<size_t>(0, info.members.size() - 1)];
            name = meant->name;
            // Letter case must not matter.
            for (char16_t& c : name) {
                // Flipping bit 0x20 swaps the case of an ASCII letter: 'C' (0x43) becomes 'c'
                // (0x63) and back.
                if (m_in.ConsumeBool() && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
                    c = char16_t(c ^ 0x20);
            }
        } else {
            name = ConsumeText(m_in, 24);
        }
        std::vector<std::u16string> names { name };
        UINT extra = m_in.ConsumeIntegralInRange<UINT>(0, 2);
        for (UINT k = 0; k < extra; ++k) {
            if (meant && !meant->paramNames.empty() && m_in.ConsumeBool())
                names.push_back(meant->paramNames[m_in.ConsumeIntegralInRange<size_t>(0, meant->paramNames.size() - 1)]);
            else
                names.push_back(ConsumeText(m_in, 8));
        }
        // Taken only when names is complete, because a growing vector moves its strings and would
        // leave earlier pointers dangling.
        std::vector<LPOLESTR> pointers;
        for (std::u16string& n : names)
            pointers.push_back(n.data());
        // One member name and at most two further names, hence three ids.
        DISPID ids[3] { 0, 0, 0 };
        HRESULT hr = object->GetIDsOfNames(IID_NULL, pointers.data(), UINT(pointers.size()), 0, ids);
        if (!info.rules)
            return ids[0];
        Expect(hr == S_OK || hr == DISP_E_UNKNOWNNAME, "GetIDsOfNames answered an unexpected result",
            Narrow(name) + " -> " + HexResult(hr));
        // Checked for a lone name only. A further name that the member does not know makes the
        // whole lookup answer DISP_E_UNKNOWNNAME, although the member itself exists.
        if (meant && extra == 0)
            Expect(hr == S_OK && ids[0] == meant->id, "a member name in other letter case was not found",
                Narrow(name) + " -> " + HexResult(hr));
        // Arbitrary text can hit a real name by chance, so success is accepted if some member has
        // that name.
        if (!meant && hr == S_OK) {
            bool real = false;
            for (const MemberInfo& m : info.members)
                real = real || SameName(m.name, name.c_str());
            Expect(real, "GetIDsOfNames found a name the type information does not have", Narrow(name));
        }
        return ids[0];
    }

    WORD ChooseFlags(const MemberInfo* member)
    {
        // One time in ten the flags are any 16 bits, and one time in ten method and get together,
        // as callers send when they cannot tell the two apart. The rest fit the member's kind, or
        // a random kind if no member was chosen.
        int how = m_in.ConsumeIntegralInRange<int>(0, 9);
        if (how == 0)
            return m_in.ConsumeIntegral<WORD>();
        if (how == 1)
            return DISPATCH_METHOD | DISPATCH_PROPERTYGET;
        Kind kind = member ? member->kind : Kind(m_in.ConsumeIntegralInRange<int>(0, 2));
        switch (kind) {
        case Kind::Get:
            return DISPATCH_PROPERTYGET;
        case Kind::Put:
            return m_in.ConsumeIntegralInRange<int>(0, 5) == 0 ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT;
        case Kind::Method:
            return DISPATCH_METHOD;
        }
        return DISPATCH_METHOD;
    }

    // Calls a member; with `failures` set, the next that many allocations
    // of the platform fail during the call and no later.
    void Invoke(LONG failures = 0)
    {
        if (m_pool.empty())
            return;
        // A copy, because the pool can reallocate when it grows. The pool's own reference keeps
        // the object alive through the call, as nothing in this method removes entries.
        PoolEntry entry = PickEntry();
        const ClassInfo& info = *entry.info;
        const MemberInfo* chosen = nullptr;
        DISPID id = ChooseMember(info, entry.object, &chosen);
        WORD flags = ChooseFlags(chosen);
        bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;

        UINT argc = 0;
        // Three times in four a chosen member gets its declared number of arguments. The clip
        // below means that one with more than six parameters is called with too few.
        if (chosen && m_in.ConsumeIntegralInRange<int>(0, 3) != 0)
            argc = UINT(chosen->params);
        else
            argc = m_in.ConsumeIntegralInRange<UINT>(0, kMaxArgs);
        argc = std::min(argc, kMaxArgs);

        // Objects already held may be passed as arguments to one another, the called object
        // included.
        std::vector<IDispatch*> objects;
        for (PoolEntry& e : m_pool)
            objects.push_back(e.object);
        if (m_options.unrelated)
            objects.push_back(m_options.unrelated);
        VariantBuilder builder(objects);
        VARIANT args[kMaxArgs];
        for (UINT i = 0; i < argc; ++i)
            builder.Build(m_in, args[i]);

        DISPID named[kMaxArgs] {};
        UINT namedCount = 0;
        // Seven of eight puts name their value in the normal way. The remaining ones, and other
        // calls with arguments, get random named ids one time in four, of which some small numbers
        // can hit real parameters.
        if (argc > 0 && put && m_in.ConsumeIntegralInRange<int>(0, 7) != 0) {
            named[0] = DISPID_PROPERTYPUT;
            namedCount = 1;
        } else if (argc > 0 && m_in.ConsumeIntegralInRange<int>(0, 3) == 0) {
            namedCount = m_in.ConsumeIntegralInRange<UINT>(0, argc);
            for (UINT k = 0; k < namedCount; ++k)
                named[k] = m_in.ConsumeBool() ? DISPID(m_in.ConsumeIntegralInRange<int>(-3, 5)) : m_in.ConsumeIntegral<DISPID>();
        }
        DISPPARAMS params { argc ? args : nullptr, namedCount ? named : nullptr, argc, namedCount };

        bool wantResult = m_in.ConsumeIntegralInRange<int>(0, 4) != 0;
        bool wantException = m_in.ConsumeBool();
        bool wantArgErr = m_in.ConsumeBool();
        bool foreignIid = m_in.ConsumeIntegralInRange<int>(0, 19) == 0;
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO exception {};
        // A value no argument index can have, so that a callee that leaves it alone can be told
        // from one that wrote an index.
        UINT argErr = 0xFFFFFFFFu;

        // Armed last, after the arguments are built, so that the failures fall into the call and
        // not into the preparation.
        if (failures > 0) {
            g_injectionArmed = true;
            CeFailNextAllocations(failures);
        }
        HRESULT hr = entry.object->Invoke(id, foreignIid ? IID_IDispatch : IID_NULL, 0, flags, &params,
            wantResult ? &result : nullptr, wantException ? &exception : nullptr, wantArgErr ? &argErr : nullptr);
        bool injectedHit = false;
        if (failures > 0) {
            // Has to be read before the reset below. With 3 armed and 2 still pending, one
            // allocation failed during the call; with 3 pending the call met none.
            bool hit = CeAllocationFailuresPending() < failures;
            injectedHit = hit;
            // Drops what is left over, so that the checks, the clean-up and the next steps run
            // with working allocations.
            CeFailNextAllocations(0);
            ++g_stats.injected;
            if (hit) {
                ++g_stats.hit;
                ++g_stats.results[hr == DISP_E_EXCEPTION ? exception.scode : hr];
                if (hr == S_OK) {
                    const MemberInfo* member = SelectMember(info, id, flags);
                    ++g_stats.succeeded[Narrow(info.typeName) + "." + (member ? Narrow(member->name) : "?")
                        + (member && member->kind == Kind::Put ? " (put)" : "")];
                }
            }
        }

        // Selected afresh from the id and the flags that were sent: random flags can turn the id
        // of a chosen getter into a put, and the checks must judge the member that was really
        // addressed.
        const MemberInfo* selected = SelectMember(info, id, flags);
        std::string call = Describe(info, selected, id, flags, argc);
        if (info.rules)
            Check(info, selected, hr, exception, wantException, foreignIid, call, flags, params);
        if (hr == S_OK && selected && wantResult)
            CheckResultValue(*selected, result, call);
        if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW) && wantArgErr && argErr != 0xFFFFFFFFu)
            Expect(argErr < argc, "the argument index of a failed conversion is out of range", call);

        // Cleared only after the checks, which accept more results while it is set, and before
        // afterCall, which learns of a failed allocation through injectedHit instead.
        g_injectionArmed = false;
        if (m_options.afterCall)
            m_options.afterCall(call, hr == DISP_E_EXCEPTION ? exception.scode : hr, injectedHit);
        // The strings in an EXCEPINFO belong to the caller; freeing a null one does nothing.
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
        for (UINT i = 0; i < argc; ++i)
            VariantClear(&args[i]);
        builder.Clear();
        if ((result.vt == VT_DISPATCH || result.vt == VT_UNKNOWN) && result.punkVal) {
            // QueryInterface gives the pool a reference of its own, so clearing the result below
            // does not take the object away. An object without IDispatch is simply dropped.
            IDispatch* object = nullptr;
            if (SUCCEEDED(result.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object))) && object)
                Adopt(object);
        }
        VariantClear(&result);
    }

    void Check(const ClassInfo& info, const MemberInfo* selected, HRESULT hr, const EXCEPINFO& exception,
        bool wantException, bool foreignIid, const std::string& call, WORD flags, const DISPPARAMS& params)
    {
        // The checks follow the order in which a call is refused: a wrong interface id first, then
        // an unknown member, and only then the member's own answer.
        if (foreignIid) {
            Expect(hr == DISP_E_UNKNOWNINTERFACE, "a call for another interface was not refused",
                call + " -> " + HexResult(hr));
            return;
        }
        if (!selected) {
            Expect(hr == DISP_E_MEMBERNOTFOUND, "a call of no member did not answer DISP_E_MEMBERNOTFOUND",
                call + " -> " + HexResult(hr));
            return;
        }
        if (hr == DISP_E_EXCEPTION) {
            Expect(wantException, "DISP_E_EXCEPTION without an EXCEPINFO to fill", call);
            Expect(exception.scode != S_OK, "an exception without a result", call);
            // DISP_E_EXCEPTION is just the wrapper; the member's own result is in scode, and that
            // is what the table must allow.
            CheckMemberResult(info, *selected, exception.scode, call);
            // Not asked for under injection, because the allocation of the description may be the
            // one that failed.
            if (Contains(info.rules->withErrorInfo, exception.scode) && !g_injectionArmed)
                Expect(exception.bstrDescription && SysStringLen(exception.bstrDescription) > 0,
                    "a failure that reports error information came without a description",
                    call + " -> " + HexResult(exception.scode));
            return;
        }
        if (hr == S_OK)
            return;
        // A count, name or conversion failure is the dispatch layer's only
        // when the call had such a fault; otherwise the member answered it.
        if (IsDispatchLayerResult(hr)) {
            if (!DispatchLayerCould(hr, *selected, flags, params))
                CheckMemberResult(info, *selected, hr, call);
            return;
        }
        // The dispatch layer's own copies and conversions may be what fails.
        if (hr == E_OUTOFMEMORY && AllowedUnderInjection(info, selected, hr))
            return;
        if (SUCCEEDED(hr)) {
            // Success codes other than S_OK, such as S_FALSE, come back bare and not as an
            // exception, but the table must still list them.
            CheckMemberResult(info, *selected, hr, call);
            return;
        }
        // A member's failure arrives unwrapped only if the caller gave no EXCEPINFO.
        Expect(!wantException, "a member failure did not come back as DISP_E_EXCEPTION",
            call + " -> " + HexResult(hr));
        CheckMemberResult(info, *selected, hr, call);
    }

    FuzzedDataProvider& m_in;
    const DriverOptions& m_options;
    // Used for comparing addresses only; the reference belongs to the pool entry, so the pointer
    // may outlive the object.
    IDispatch* m_root { nullptr };
    std::vector<PoolEntry> m_pool;
};

} // namespace

// Calls each member once, in the form that fits its kind, and wants the same result from all of
// them. It uses no fuzz input and ignores the rule tables.
void ExpectEveryMemberAnswers(IDispatch* object, HRESULT expected, const DriverOptions& options, const char* why)
{
    const ClassInfo& info = *DescribeObject(object, options);
    for (const MemberInfo& member : info.members) {
        VARIANT args[kMaxArgs];
        UINT argc = std::min(UINT(member.params), kMaxArgs);
        for (UINT i = 0; i < argc; ++i) {
            VariantInit(&args[i]);
            // A plain number owns nothing, so these arguments need no clearing after the call.
            args[i].vt = VT_I4;
            args[i].lVal = 1;
        }
        DISPID named = DISPID_PROPERTYPUT;
        WORD flags = member.kind == Kind::Put ? DISPATCH_PROPERTYPUT
            : member.kind == Kind::Get        ? DISPATCH_PROPERTYGET
                                              : DISPATCH_METHOD;
        DISPPARAMS params { argc ? args : nullptr, member.kind == Kind::Put ? &named : nullptr, argc,
            member.kind == Kind::Put ? 1u : 0u };
        VARIANT result;
        VariantInit(&result);
        // Without an EXCEPINFO a member's failure comes back as itself and not as
        // DISP_E_EXCEPTION, so hr can be compared with expected directly.
        HRESULT hr = object->Invoke(member.id, IID_NULL, 0, flags, &params, &result, nullptr, nullptr);
        VariantClear(&result);
        Expect(hr == expected, why, Describe(info, &member, member.id, flags, argc) + " -> " + HexResult(hr));
    }
}

// True from the arming of a call until its results have been checked, so for longer than the call
// itself; false again when afterCall runs.
bool InjectionArmed()
{
    return g_injectionArmed;
}

// Gives an empty name for a null object or one without type information. It asks the object each
// time and does not use the records of DescribeObject.
std::u16string TypeNameOf(IDispatch* object)
{
    ITypeInfo* typeInfo = nullptr;
    if (!object || FAILED(object->GetTypeInfo(0, 0, &typeInfo)) || !typeInfo)
        return {};
    BSTR nameText = nullptr;
    typeInfo->GetDocumentation(-1, &nameText, nullptr, nullptr, nullptr);
    typeInfo->Release();
    std::u16string name = FromBstr(nameText);
    SysFreeString(nameText);
    return name;
}

void RunDispatchSequence(FuzzedDataProvider& in, IDispatch* root, const DriverOptions& options)
{
    // The destructor gives up the pool's references when this function returns, after Run has used
    // up its steps or the input.
    Sequence sequence(in, root, options);
    sequence.Run();
}

} // namespace cefuzz
