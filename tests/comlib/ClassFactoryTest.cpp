// Class factories and the module object: the object map lookup, the cached
// factories, LockServer, the lock count behind DllCanUnloadNow, attach and
// detach, and self-registration.
#include "TestSupport.h"

#include "com/Registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

using namespace comlibtest;

namespace {

// Holds the Sample factory for each test and checks afterwards that the module lock count is back
// where it began. Tests compare with m_baseLocks rather than zero, so locks held elsewhere in the
// program do not upset them.
class ClassFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Probe().Reset();
        // Read before the factory is fetched, so a lock taken by the factory itself would show up
        // as a difference.
        m_baseLocks = TestModule().GetLockCount();
        ASSERT_EQ(TestModule().GetClassObject(CLSID_Sample, IID_IClassFactory, reinterpret_cast<void**>(&m_factory)),
            S_OK);
    }
    void TearDown() override
    {
        // Disarmed first, because a failed ASSERT may have left the test body while failures were
        // still armed.
        CeFailNextAllocations(0);
        // Null when SetUp failed; GoogleTest calls TearDown even then.
        if (m_factory)
            m_factory->Release();
        EXPECT_EQ(TestModule().GetLockCount(), m_baseLocks) << "a test left a module lock behind";
    }
    LONG m_baseLocks { 0 };
    IClassFactory* m_factory { nullptr };
};

// The module finds classes by CLSID and refuses others and null out pointers.
TEST_F(ClassFactoryTest, GetClassObjectLooksTheClassUp)
{
    // A non-null start value, never dereferenced, so the null check below proves that the call
    // wrote to it.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(TestModule().GetClassObject(CLSID_Missing, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(TestModule().GetClassObject(CLSID_Sample, IID_IClassFactory, nullptr), E_POINTER);
    out = reinterpret_cast<void*>(0x1);
    // The class is known here but the factory lacks the interface, so the error must differ from
    // that of the unknown class above.
    EXPECT_EQ(TestModule().GetClassObject(CLSID_Sample, IID_ISample, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

// The factory is made once and handed out again on later requests; holding it takes no module lock.
TEST_F(ClassFactoryTest, FactoryIsCachedAndHoldsNoModuleLock)
{
    IUnknown* again = nullptr;
    ASSERT_EQ(TestModule().GetClassObject(CLSID_Sample, IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
    // Both sides are compared as IUnknown, the pointer by which COM defines object identity.
    EXPECT_EQ(static_cast<IUnknown*>(m_factory), again);
    again->Release();
    EXPECT_EQ(TestModule().GetLockCount(), m_baseLocks);
    EXPECT_EQ(TestModule().CanUnloadNow(), m_baseLocks == 0 ? S_OK : S_FALSE);
}

// Requests racing from several threads all get the one cached factory.
TEST_F(ClassFactoryTest, ConcurrentRequestsShareOneFactory)
{
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates under them.
    std::vector<IUnknown*> got(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
        threads.emplace_back(
            [&got, i] { TestModule().GetClassObject(CLSID_Sample, IID_IUnknown, reinterpret_cast<void**>(&got[i])); });
    }
    for (std::thread& thread : threads)
        thread.join();
    // A failed request leaves null in its slot. Mixed with good pointers it makes the set larger
    // than 1; if all eight failed the size would still be 1, which is why the next check compares
    // with the factory from SetUp.
    std::set<IUnknown*> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct.size(), 1u);
    EXPECT_EQ(*distinct.begin(), static_cast<IUnknown*>(m_factory));
    for (IUnknown* unknown : got) {
        if (unknown)
            unknown->Release();
    }
}

// CreateInstance makes an object for the asked interface; the object holds the module locked until released.
TEST_F(ClassFactoryTest, CreateInstanceMakesALockingObject)
{
    // Asks for IOther directly, and the call to Pong shows that the returned pointer really works
    // as that interface.
    IOther* other = nullptr;
    ASSERT_EQ(m_factory->CreateInstance(nullptr, IID_IOther, reinterpret_cast<void**>(&other)), S_OK);
    ASSERT_NE(other, nullptr);
    LONG value = 0;
    EXPECT_EQ(other->Pong(&value), S_OK);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(TestModule().GetLockCount(), m_baseLocks + 1);
    EXPECT_EQ(TestModule().CanUnloadNow(), S_FALSE);
    // Zero shows that the caller held the only reference, so the factory kept none of its own.
    EXPECT_EQ(other->Release(), 0u);
    EXPECT_EQ(Probe().destroyed, 1);
    EXPECT_EQ(TestModule().GetLockCount(), m_baseLocks);
}

// One failing call: outer and nullOut choose which arguments are passed, and failAllocations is
// handed to CeFailNextAllocations, where 0 arms nothing.
struct CreateCase {
    const char* name;
    bool outer;
    bool nullOut;
    const IID* iid;
    LONG failAllocations;
    HRESULT expected;
};

// CreateInstance refuses aggregation, null out pointers, unknown interfaces and a failed allocation, leaving nothing behind.
TEST_F(ClassFactoryTest, CreateInstanceFailuresLeaveNoObject)
{
    // Serves only as a non-null outer object. Its count must still be zero at the end, showing
    // that the refused aggregation kept no reference to it.
    RecordingSink outer("outer", nullptr);
    const CreateCase cases[] = {
        { "aggregation", true, false, &IID_ISample, 0, CLASS_E_NOAGGREGATION },
        { "null out", false, true, &IID_ISample, 0, E_POINTER },
        { "unknown interface", false, false, &IID_IUnlisted, 0, E_NOINTERFACE },
        { "no memory", false, false, &IID_ISample, 1, E_OUTOFMEMORY },
    };
    for (const CreateCase& c : cases) {
        Probe().Reset();
        void* out = reinterpret_cast<void*>(0x1);
        CeFailNextAllocations(c.failAllocations);
        HRESULT hr = m_factory->CreateInstance(c.outer ? &outer : nullptr, *c.iid, c.nullOut ? nullptr : &out);
        // Disarmed straight after the call, so the checks below, which may allocate, are not hit
        // by a failure meant for the factory.
        CeFailNextAllocations(0);
        EXPECT_EQ(hr, c.expected) << c.name;
        // In the null out row the variable was never passed and still holds 0x1.
        if (!c.nullOut) {
            EXPECT_EQ(out, nullptr) << c.name;
        }
        // Compares the two counters instead of expecting both to be zero: a row may build an
        // object and destroy it again (1 - 1) or never build one (0 - 0).
        EXPECT_EQ(Probe().finalConstructs - Probe().destroyed, 0) << c.name;
        EXPECT_EQ(TestModule().GetLockCount(), m_baseLocks) << c.name;
    }
    EXPECT_EQ(outer.RefCount(), 0u);
}

// LockServer(TRUE) holds one module lock per call until LockServer(FALSE); a stray unlock is refused.
TEST_F(ClassFactoryTest, LockServerCountsModuleLocks)
{
    EXPECT_EQ(m_factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(m_factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(TestModule().GetLockCount(), m_baseLocks + 2);
    EXPECT_EQ(TestModule().CanUnloadNow(), S_FALSE);
    EXPECT_EQ(m_factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(m_factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(TestModule().GetLockCount(), m_baseLocks);
    // Two locks and two unlocks have balanced out, so this third unlock has nothing to give back
    // and must leave the count alone.
    EXPECT_EQ(m_factory->LockServer(FALSE), E_UNEXPECTED);
    EXPECT_EQ(TestModule().GetLockCount(), m_baseLocks);
}

// A factory that cannot be made answers E_OUTOFMEMORY, and a later request makes it after all.
TEST(ModuleTest, FactoryAllocationFailureIsNotCached)
{
    static const ce::ObjectMapEntry kObjects[] = { ce::ObjectEntry<Sample>(CLSID_Sample, kSampleProgId) };
    // A module of its own, because the shared one may already have cached its Sample factory and
    // would then have nothing to allocate.
    ce::ComModule module(kObjects, {});
    void* out = reinterpret_cast<void*>(0x1);
    CeFailNextAllocations(1);
    EXPECT_EQ(module.GetClassObject(CLSID_Sample, IID_IClassFactory, &out), E_OUTOFMEMORY);
    CeFailNextAllocations(0);
    EXPECT_EQ(out, nullptr);
    // The same request with allocation working again; had the failure been remembered, this would
    // not succeed.
    ASSERT_EQ(module.GetClassObject(CLSID_Sample, IID_IClassFactory, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
}

// DllMain attach records the instance handle and registers the resources; detach clears both.
TEST(ModuleTest, AttachAndDetachHandleInstanceAndResources)
{
    static constexpr char16_t kText[] = u"attached text";
    // The size is in bytes without the terminator: 13 characters give 28 - 2 = 26, and LoadString
    // below returns the 13 characters.
    static const CeResource kResources[] = { { RT_STRING_ID, 42, kText, sizeof kText - sizeof(char16_t) } };
    ce::ComModule module({}, kResources);
    HINSTANCE instance = CeCreateModuleHandle(u"module-test");
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(module.GetModuleInstance(), nullptr);
    EXPECT_EQ(module.DllMain(instance, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(module.GetModuleInstance(), instance);
    WCHAR buffer[32] {};
    EXPECT_EQ(LoadString(instance, 42, buffer, 32), 13);
    EXPECT_EQ(std::u16string(buffer), kText);
    EXPECT_EQ(module.GetModulePath(), u"module-test");
    EXPECT_EQ(module.DllMain(instance, DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(module.GetModuleInstance(), nullptr);
    // The buffer still holds the text from the first load, so only the returned 0 shows that the
    // string is gone.
    EXPECT_EQ(LoadString(instance, 42, buffer, 32), 0);
    EXPECT_EQ(module.DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), FALSE);
    CeDestroyModuleHandle(instance);
}

} // namespace

namespace {

const char kGoodScript[] = "HKCR\n{\n    CeTest.SelfReg = s 'Self registration'\n    {\n        Path = s '%MODULE%'\n    }\n}\n";
// The value's closing quote is missing, which makes the script malformed after the key name has
// already been read.
const char kBadScript[] = "HKCR\n{\n    CeTest.SelfReg = s 'unterminated\n}\n";
// The null first member is what the "library refused" row relies on to make registration fail.
constexpr ce::TypeLibDesc kLibWithoutId { nullptr, 1, 0, u"NoIdLib", {}, {} };

// The expected result and the state of the registry are kept apart, because a failed registration
// may still have written the script's key.
struct SelfRegCase {
    const char* name;
    const char* script;
    bool haveScript;
    const ce::TypeLibDesc* typeLib;
    HRESULT expected;
    bool keyWritten;
};

// DllRegisterServer answers SELFREG_E_CLASS when the script fails and SELFREG_E_TYPELIB when the library does.
TEST(ModuleTest, RegisterServerReportsWhichStepFailed)
{
    // The last row expects the key in spite of the error: the script runs before the type library
    // and is not rolled back when the library fails.
    const SelfRegCase cases[] = {
        { "good script, no library", kGoodScript, true, nullptr, S_OK, true },
        { "malformed script", kBadScript, true, nullptr, SELFREG_E_CLASS, false },
        { "missing script", kGoodScript, false, nullptr, SELFREG_E_CLASS, false },
        { "library refused", kGoodScript, true, &kLibWithoutId, SELFREG_E_TYPELIB, true },
    };
    for (const SelfRegCase& c : cases) {
        // Called for each row before the module runs, so that a key from an earlier row cannot
        // pass for one written by this row.
        UsePrivateRegistry();
        // The missing script row files the same text under 102, so the module's lookup of 101
        // finds nothing. strlen leaves out the terminator.
        const CeResource resources[] = {
            { RT_REGISTRY_ID, c.haveScript ? 101u : 102u, c.script, static_cast<DWORD>(std::strlen(c.script)) },
        };
        const ce::ObjectMapEntry objects[] = { ce::ObjectEntry<Sample>(CLSID_Sample, kSampleProgId, c.typeLib) };
        ce::ComModule module(objects, resources);
        HINSTANCE instance = CeCreateModuleHandle(u"selfreg-test");
        ASSERT_EQ(module.DllMain(instance, DLL_PROCESS_ATTACH, nullptr), TRUE) << c.name;
        EXPECT_EQ(module.RegisterServer(), c.expected) << c.name;
        HKEY key = nullptr;
        bool written = RegOpenKeyEx(HKEY_CLASSES_ROOT, u"CeTest.SelfReg", 0, KEY_READ, &key) == ERROR_SUCCESS;
        if (written)
            RegCloseKey(key);
        EXPECT_EQ(written, c.keyWritten) << c.name;
        // Expected to succeed in every row, even where registration failed or there is no script
        // to run; the key must be gone afterwards either way.
        EXPECT_EQ(module.UnregisterServer(), S_OK) << c.name;
        EXPECT_NE(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"CeTest.SelfReg", 0, KEY_READ, &key), ERROR_SUCCESS) << c.name;
        // Detached while the handle still exists, since the module's resources are registered
        // under it.
        module.DllMain(instance, DLL_PROCESS_DETACH, nullptr);
        CeDestroyModuleHandle(instance);
    }
}

} // namespace
