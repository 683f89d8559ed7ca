// The names an object's type information lists, for the prompt's
// completion and the "did you mean" of an unknown name.
#include "bridge/LuaHost.h"

#include "container/Utf.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace ce::host {

namespace {

// Function and variable flags the platform's header does not name.
constexpr WORD kRestricted = 0x1;
// Functions and variables share the hidden bit but not the restricted one: in a variable's flags
// 0x1 means read-only, so each kind needs its own mask.
constexpr WORD kHidden = 0x40;
constexpr WORD kVarRestricted = 0x80;

std::string Lower(std::string s)
{
    // tolower is undefined for a negative char, hence the cast through unsigned char for UTF-8
    // bytes.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Edit distance kept in one row: row[j] is the cost of turning the first i letters of a into the
// first j of b. For "ab" and "b" the row goes 0 1, then 1 1, then 2 1, giving 1.
size_t Distance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is the next column's diagonal, so it is saved before being
            // overwritten.
            size_t above = row[j];
            row[j] = std::min({ row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string NameOf(ITypeInfo* info, MEMBERID memid)
{
    BSTR name = nullptr;
    std::string text;
    if (SUCCEEDED(info->GetDocumentation(memid, &name, nullptr, nullptr, nullptr)) && name)
        text = BstrToUtf8(name);
    SysFreeString(name);
    return text;
}

} // namespace

std::vector<std::string> MemberNamesOf(ObjectRef& ref)
{
    // A property's get and put are separate function entries with one name; the set merges them
    // and sorts.
    std::set<std::string> names;
    ITypeInfo* info = TypeInfoOf(ref);
    TYPEATTR* attr = nullptr;
    if (!info || FAILED(info->GetTypeAttr(&attr)))
        return {};
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        if (FAILED(info->GetFuncDesc(i, &func)))
            continue;
        if (!(func->wFuncFlags & (kRestricted | kHidden))) {
            std::string name = NameOf(info, func->memid);
            if (!name.empty())
                names.insert(name);
        }
        info->ReleaseFuncDesc(func);
    }
    for (UINT i = 0; i < attr->cVars; ++i) {
        VARDESC* var = nullptr;
        if (FAILED(info->GetVarDesc(i, &var)))
            continue;
        if (!(var->wVarFlags & (kVarRestricted | kHidden))) {
            std::string name = NameOf(info, var->memid);
            if (!name.empty())
                names.insert(name);
        }
        info->ReleaseVarDesc(var);
    }
    info->ReleaseTypeAttr(attr);
    return { names.begin(), names.end() };
}

std::string Suggest(const std::vector<std::string>& names, const std::string& name)
{
    // An empty name is one edit from any one-letter member and would suggest it.
    if (name.empty())
        return {};
    std::string wanted = Lower(name);
    // Close enough to be a slip: a third of the name, at least one edit,
    // at most three.
    size_t limit = std::clamp<size_t>(wanted.size() / 3, 1, 3);
    std::vector<std::string> best;
    // One above the limit, so the first candidate within it always wins.
    size_t bestDistance = limit + 1;
    for (const auto& candidate : names) {
        std::string folded = Lower(candidate);
        size_t d = Distance(wanted, folded);
        // A name that starts the same way (Rec for ReceivedCount) counts too.
        if (d > limit && wanted.size() >= 3 && folded.rfind(wanted, 0) == 0)
            d = limit;
        // A closer name drops the earlier ones and a tie joins them. "Rec" has limit 1 and is 10
        // edits from ReceivedCount, but as a prefix it counts as 1.
        if (d < bestDistance) {
            bestDistance = d;
            best.clear();
        }
        if (d == bestDistance && d <= limit)
            best.push_back(candidate);
    }
    if (best.empty())
        return {};
    std::string text = "; did you mean ";
    // Names at most three: "A", "A or B", "A, B or C"; further ties are dropped.
    for (size_t i = 0; i < best.size() && i < 3; ++i)
        text += (i == 0 ? "" : i + 1 == std::min<size_t>(best.size(), 3) ? " or " : ", ") + best[i];
    return text + "?";
}

// Lists the members anew on each call; without type information the list is empty and so is the
// result.
std::string SuggestMember(ObjectRef& ref, const std::string& name)
{
    return Suggest(MemberNamesOf(ref), name);
}

} // namespace ce::host
