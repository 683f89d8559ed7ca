// Every member, event and constant of the controls' type libraries has its
// help string, and the result constants name error texts their servers have;
// a member added without one would leave a gap in docs/controls.md.
#include "control/CommandBarInterfaces.h"
#include "ISerialControl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Narrow(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += static_cast<char>(*text < 0x80 ? *text : '?');
    return out;
}

// The DISPIDs of an interface that no entry documents.
std::vector<std::string> Undocumented(const ce::InterfaceDesc& iface)
{
    std::vector<std::string> missing;
    for (const ce::DispMember& m : iface.members) {
        bool documented = false;
        for (const ce::DispMember& other : iface.members)
            documented = documented || (other.id == m.id && other.doc && *other.doc);
        if (!documented)
            missing.push_back(Narrow(iface.name) + "." + Narrow(m.name));
    }
    return missing;
}

void ExpectDocumented(const ce::TypeLibDesc& lib)
{
    EXPECT_FALSE(lib.enums.empty()) << Narrow(lib.name);
    for (const ce::InterfaceDesc* iface : lib.interfaces) {
        EXPECT_TRUE(iface->doc && *iface->doc) << Narrow(iface->name);
        EXPECT_EQ(Undocumented(*iface), std::vector<std::string>());
    }
    for (const ce::CoClassDesc* coclass : lib.coclasses)
        EXPECT_TRUE(coclass->doc && *coclass->doc) << Narrow(coclass->name);
    for (const ce::EnumDesc* e : lib.enums) {
        EXPECT_TRUE(e->doc && *e->doc) << Narrow(e->name);
        for (const ce::ConstDesc& c : e->values)
            EXPECT_TRUE(c.doc && *c.doc) << Narrow(e->name) << "." << Narrow(c.name);
    }
}

TEST(HelpStrings, EveryMemberOfTheSerialLibraryIsDocumented)
{
    ExpectDocumented(ce::kSerialControlLib);
}

TEST(HelpStrings, EveryMemberOfTheCommandBarLibraryIsDocumented)
{
    ExpectDocumented(ce::kUictlTypeLib);
}

TEST(HelpStrings, TheCommandBarsResultConstantsNameTheResourceOfTheirCode)
{
    // 0x800A0000 + n reports string resource n.
    for (const ce::ConstDesc& c : ce::kUictlResults) {
        const uint32_t value = static_cast<uint32_t>(c.value);
        if ((value & 0xFFFF0000u) == 0x800A0000u)
            EXPECT_EQ(c.helpContext, value & 0xFFFFu) << Narrow(c.name);
        else
            EXPECT_EQ(c.helpContext, 0u) << Narrow(c.name);
    }
}

} // namespace
