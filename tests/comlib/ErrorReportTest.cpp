// Error reports, ISupportErrorInfo and IProvideClassInfo2 over descriptions.
#include "TestSupport.h"

#include "com/Com.h"
#include "com/Registry.h"
#include "comlib/ClassInfo.h"
#include "comlib/ErrorReport.h"
#include "oleaut/OleAuto.h"
#include "oleaut/TypeInfo.h"

#include <gtest/gtest.h>

using namespace comlibtest;

namespace {

// Checks that a failing call leaves a readable report in the thread's one error slot, and that two
// template bases answer from constant descriptions. The error tests raise a report through the ce
// helpers, then TakeErrorInfo moves it into a ReadBack for comparison. Reading empties the slot,
// so a second read needs a new report first. The fixture clears the slot around its tests because
// it belongs to the thread and would outlast them. The interface tests at the end keep their
// objects on the stack and use none of this state.
struct ReadBack {
    GUID guid {};
    std::u16string source;
    std::u16string description;
    std::u16string helpFile;
    // Starts at a value no test expects, so the check for 0 proves that GetHelpContext wrote it.
    DWORD helpContext { 99 };
};

// Takes the thread's error information; false when there is none.
bool TakeErrorInfo(ReadBack& out)
{
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info)
        return false;
    // One variable serves three getters in turn. The caller owns each returned string, so it is
    // copied and freed before the next getter overwrites the pointer. A null BSTR counts as empty
    // text, and SysFreeString accepts it.
    BSTR text = nullptr;
    info->GetGUID(&out.guid);
    info->GetSource(&text);
    out.source = text ? text : u"";
    SysFreeString(text);
    info->GetDescription(&text);
    out.description = text ? text : u"";
    SysFreeString(text);
    info->GetHelpFile(&text);
    out.helpFile = text ? text : u"";
    SysFreeString(text);
    info->GetHelpContext(&out.helpContext);
    info->Release();
    return true;
}

class ErrorReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UsePrivateRegistry();
        SetErrorInfo(0, nullptr);
    }
    void TearDown() override
    {
        // Disarmed here as well, since an early return from a test body would skip the test's own
        // reset.
        CeFailNextAllocations(0);
        SetErrorInfo(0, nullptr);
    }
};

// ReportError answers 0x800A0000 + n and leaves string resource n, the interface and the source for the caller.
TEST_F(ErrorReportTest, ReportErrorSetsTheStringResourceAndAnswersControlCode)
{
    EXPECT_EQ(ce::ReportError(TestModule(), kSampleErrorText, IID_ISample, u"Some.Source"), CE_HR(0x800A0007));
    ReadBack got;
    ASSERT_TRUE(TakeErrorInfo(got));
    EXPECT_EQ(got.guid, IID_ISample);
    EXPECT_EQ(got.description, u"Sample failure");
    EXPECT_EQ(got.source, u"Some.Source");
    EXPECT_EQ(got.helpFile, u"");
    EXPECT_EQ(got.helpContext, 0u);
    EXPECT_FALSE(TakeErrorInfo(got)) << "reading takes the information away";
    // 35602 is 0x8B12, which is above 0x7FFF, so this also shows that the number is not
    // sign-extended into the upper half of the code.
    EXPECT_EQ(ce::ControlErrorResult(35602), CE_HR(0x800A8B12));
}

// ReportErrorAs reports the same information but answers the class's own code.
TEST_F(ErrorReportTest, ReportErrorAsAnswersTheGivenResult)
{
    EXPECT_EQ(ce::ReportErrorAs(CE_HR(0x8E290067), TestModule(), kSampleErrorText, IID_IOther, u"S"),
        CE_HR(0x8E290067));
    ReadBack got;
    ASSERT_TRUE(TakeErrorInfo(got));
    EXPECT_EQ(got.guid, IID_IOther);
    EXPECT_EQ(got.description, u"Sample failure");
}

// The source derived from a class id is the registry's ProgID, else the object map's.
TEST_F(ErrorReportTest, SourceIsTheProgIdFromTheRegistryOrTheObjectMap)
{
    EXPECT_EQ(ce::ReportError(TestModule(), kSampleErrorText, IID_ISample, CLSID_Sample), CE_HR(0x800A0007));
    ReadBack got;
    ASSERT_TRUE(TakeErrorInfo(got));
    EXPECT_EQ(got.source, kSampleProgId);

    // StringFromCLSID allocates the text, braces included, and the caller gives it back with
    // CoTaskMemFree once the key name holds a copy.
    LPOLESTR clsidText = nullptr;
    ASSERT_EQ(StringFromCLSID(CLSID_Sample, &clsidText), S_OK);
    std::u16string keyName = u"CLSID\\" + std::u16string(clsidText) + u"\\ProgID";
    CoTaskMemFree(clsidText);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const char16_t registered[] = u"Registered.Sample.2";
    // The size is in bytes and counts the terminating null: 19 characters and the null make 40.
    RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(registered), sizeof registered);
    RegCloseKey(key);
    // The same class now answers the registered name, so the registry goes before the object map
    // and the earlier answer was not kept.
    ce::ReportError(TestModule(), kSampleErrorText, IID_ISample, CLSID_Sample);
    ASSERT_TRUE(TakeErrorInfo(got));
    EXPECT_EQ(got.source, u"Registered.Sample.2");
    EXPECT_EQ(ce::ProgIdOf(TestModule(), CLSID_Missing), u"");
}

// A missing string resource reports an empty description but the same code.
TEST_F(ErrorReportTest, MissingStringGivesEmptyDescription)
{
    // 380 is 0x17C, which gives 0x800A017C. The null source is accepted and reads back as empty.
    EXPECT_EQ(ce::ReportError(TestModule(), 380, IID_ISample, nullptr), CE_HR(0x800A017C));
    ReadBack got;
    ASSERT_TRUE(TakeErrorInfo(got));
    EXPECT_EQ(got.description, u"");
    EXPECT_EQ(got.source, u"");
}

// When the error object cannot be made the slot is emptied, so no older report is read back.
TEST_F(ErrorReportTest, FailedErrorObjectLeavesNoStaleReport)
{
    // Fills the slot first, so finding it empty later must be the work of the failed report and
    // not of SetUp.
    ce::SetErrorInfoFor(u"old", u"old", IID_ISample);
    CeFailNextAllocations(1);
    EXPECT_EQ(ce::ReportError(TestModule(), kSampleErrorText, IID_ISample, u"new"), CE_HR(0x800A0007));
    CeFailNextAllocations(0);
    ReadBack got;
    EXPECT_FALSE(TakeErrorInfo(got));
}

// The three overrides only make the class concrete. Its object lives on the stack, so Release must
// not delete it.
class ErrorSupport : public ce::SupportErrorInfoImpl<&IID_ISample, &IID_IOther> {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
};

// InterfaceSupportsErrorInfo answers S_OK for the listed interfaces only.
TEST(SupportErrorInfoTest, AnswersOnlyListedInterfaces)
{
    ErrorSupport support;
    EXPECT_EQ(support.InterfaceSupportsErrorInfo(IID_ISample), S_OK);
    EXPECT_EQ(support.InterfaceSupportsErrorInfo(IID_IOther), S_OK);
    EXPECT_EQ(support.InterfaceSupportsErrorInfo(IID_IUnlisted), S_FALSE);
    EXPECT_EQ(support.InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
}

constexpr ce::DispMember kEventMembers[] = { ce::Event(1, u"Fired") };
constexpr ce::InterfaceDesc kEvents { &DIID_SampleEvents, u"SampleEvents", ce::InterfaceKind::Dispatch,
    kEventMembers };
// The last field points to the default source interface; null there means the class has none.
constexpr ce::CoClassDesc kWithSource { &CLSID_Sample, u"Sample", nullptr, &kEvents };
constexpr ce::CoClassDesc kWithoutSource { &CLSID_Missing, u"Plain", nullptr, nullptr };

// The description's address is a template argument, so it must be a constant with static storage,
// and each description yields a type of its own.
template <const ce::CoClassDesc* Desc>
class ClassInfo : public ce::ProvideClassInfo2Impl<Desc> {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
};

// GetClassInfo gives the coclass's type information and GetGUID its default source interface.
TEST(ClassInfoTest, GivesCoclassAndDefaultSource)
{
    ClassInfo<&kWithSource> info;
    ITypeInfo* type = nullptr;
    ASSERT_EQ(info.GetClassInfo(&type), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(type->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_EQ(attr->guid, CLSID_Sample);
    // The attributes belong to the type information and must go back to it before it is released.
    type->ReleaseTypeAttr(attr);
    type->Release();

    GUID source {};
    EXPECT_EQ(info.GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_EQ(source, DIID_SampleEvents);
    EXPECT_EQ(info.GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr), E_POINTER);
    EXPECT_EQ(info.GetClassInfo(nullptr), E_POINTER);
}

// GetGUID refuses other kinds and a class without a source interface.
TEST(ClassInfoTest, RefusesOtherKindsAndMissingSource)
{
    ClassInfo<&kWithSource> info;
    GUID source {};
    EXPECT_EQ(info.GetGUID(2, &source), E_INVALIDARG);
    EXPECT_EQ(source, GUID_NULL);
    ClassInfo<&kWithoutSource> plain;
    EXPECT_EQ(plain.GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), E_INVALIDARG);
}

} // namespace
