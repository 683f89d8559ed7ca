// Object roots and ComObject<T>: creation, the interface map behind
// QueryInterface, reference counting, the life-cycle hooks, the module lock
// each object holds, and the object lock.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace comlibtest;

namespace {

class ObjectRootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Probe().Reset();
        m_baseLocks = TestModule().GetLockCount();
    }
    void TearDown() override
    {
        CeFailNextAllocations(0);
        EXPECT_EQ(TestModule().GetLockCount(), m_baseLocks) << "a test left a module lock behind";
    }
    LONG m_baseLocks { 0 };
};

// A new object holds exactly one reference and one module lock, and FinalConstruct ran once.
TEST_F(ObjectRootTest, CreationStartsWithOneReferenceAndOneModuleLock)
{
    SampleObject* object = nullptr;
    ASSERT_EQ(SampleObject::CreateInstance(&object), S_OK);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetRefCount(), 1u);
    EXPECT_EQ(TestModule().GetLockCount(), m_baseLocks + 1);
    EXPECT_EQ(Probe().finalConstructs, 1);
    EXPECT_EQ(object->GetModule(), &TestModule());
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(Probe().destroyed, 1);
}

// The last Release runs FinalRelease while the module lock is still held, then destroys the object and unlocks.
TEST_F(ObjectRootTest, LastReleaseRunsFinalReleaseThenDeletes)
{
    SampleObject* object = nullptr;
    ASSERT_EQ(SampleObject::CreateInstance(&object), S_OK);
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(Probe().finalReleases, 0);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(Probe().finalReleases, 1);
    EXPECT_EQ(Probe().locksInFinalRelease, m_baseLocks + 1);
    EXPECT_EQ(Probe().destroyed, 1);
}

// A failed allocation (asked once) answers E_OUTOFMEMORY with no object and no lock.
TEST_F(ObjectRootTest, FailedAllocationGivesOutOfMemoryCleanly)
{
    SampleObject* object = reinterpret_cast<SampleObject*>(0x1);
    CeFailNextAllocations(1);
    EXPECT_EQ(SampleObject::CreateInstance(&object), E_OUTOFMEMORY);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CeAllocationFailuresPending(), 0) << "creation must ask the injector exactly once";
    EXPECT_EQ(Probe().finalConstructs, 0);
    EXPECT_EQ(TestModule().GetLockCount(), m_baseLocks);

    void* viaIid = reinterpret_cast<void*>(0x1);
    CeFailNextAllocations(1);
    EXPECT_EQ(SampleObject::CreateInstance(IID_ISample, &viaIid), E_OUTOFMEMORY);
    EXPECT_EQ(viaIid, nullptr);
}

// A failing FinalConstruct answers its own result and destroys the half-made object.
TEST_F(ObjectRootTest, FailingFinalConstructDestroysTheObject)
{
    Probe().finalConstructResult = E_ACCESSDENIED;
    SampleObject* object = reinterpret_cast<SampleObject*>(0x1);
    EXPECT_EQ(SampleObject::CreateInstance(&object), E_ACCESSDENIED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(Probe().destroyed, 1);
    EXPECT_EQ(TestModule().GetLockCount(), m_baseLocks);
}

// Null out pointers give E_POINTER.
TEST_F(ObjectRootTest, NullOutPointersGiveEPointer)
{
    EXPECT_EQ(SampleObject::CreateInstance(static_cast<SampleObject**>(nullptr)), E_POINTER);
    EXPECT_EQ(SampleObject::CreateInstance(IID_ISample, nullptr), E_POINTER);
    SampleObject* object = nullptr;
    ASSERT_EQ(SampleObject::CreateInstance(&object), S_OK);
    EXPECT_EQ(object->QueryInterface(IID_ISample, nullptr), E_POINTER);
    EXPECT_EQ(object->GetRefCount(), 1u);
    object->Release();
}

struct QueryCase {
    const char* name;
    const IID* iid;
    HRESULT expected;
};

// QueryInterface answers the mapped IIDs (and IUnknown) and refuses others with a null result.
TEST_F(ObjectRootTest, QueryInterfaceFollowsTheInterfaceMap)
{
    const QueryCase cases[] = {
        { "IUnknown", &IID_IUnknown, S_OK },
        { "ISample", &IID_ISample, S_OK },
        { "IOther", &IID_IOther, S_OK },
        { "IConnectionPointContainer", &IID_IConnectionPointContainer, S_OK },
        { "unlisted", &IID_IUnlisted, E_NOINTERFACE },
        { "IDispatch (not listed)", &IID_IDispatch, E_NOINTERFACE },
        { "IClassFactory", &IID_IClassFactory, E_NOINTERFACE },
    };
    SampleObject* object = nullptr;
    ASSERT_EQ(SampleObject::CreateInstance(&object), S_OK);
    for (const QueryCase& c : cases) {
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(object->QueryInterface(*c.iid, &out), c.expected) << c.name;
        if (c.expected == S_OK) {
            ASSERT_NE(out, nullptr) << c.name;
            EXPECT_EQ(object->GetRefCount(), 2u) << c.name;
            static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(out, nullptr) << c.name;
            EXPECT_EQ(object->GetRefCount(), 1u) << c.name;
        }
    }
    object->Release();
}

// Every interface of an object answers the same IUnknown pointer, and the map casts to distinct interface pointers.
TEST_F(ObjectRootTest, IUnknownIdentityIsTheSameFromEveryInterface)
{
    SampleObject* object = nullptr;
    ASSERT_EQ(SampleObject::CreateInstance(&object), S_OK);
    IOther* other = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IOther, reinterpret_cast<void**>(&other)), S_OK);
    ISample* sample = nullptr;
    ASSERT_EQ(other->QueryInterface(IID_ISample, reinterpret_cast<void**>(&sample)), S_OK);
    EXPECT_NE(static_cast<void*>(other), static_cast<void*>(sample));
    LONG value = 0;
    EXPECT_EQ(other->Pong(&value), S_OK);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(sample->Ping(&value), S_OK);
    EXPECT_EQ(value, 1);

    IUnknown* fromSample = nullptr;
    IUnknown* fromOther = nullptr;
    ASSERT_EQ(sample->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromSample)), S_OK);
    ASSERT_EQ(other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromOther)), S_OK);
    EXPECT_EQ(fromSample, fromOther);
    EXPECT_EQ(fromSample, object->GetUnknown());
    fromSample->Release();
    fromOther->Release();
    sample->Release();
    other->Release();
    EXPECT_EQ(object->Release(), 0u);
}

// References taken and dropped on many threads at once balance exactly (atomic count).
TEST_F(ObjectRootTest, ReferenceCountIsExactAcrossThreads)
{
    SampleObject* object = nullptr;
    ASSERT_EQ(SampleObject::CreateInstance(&object), S_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([object] {
            for (int i = 0; i < 5000; ++i) {
                IUnknown* unknown = nullptr;
                object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
                unknown->Release();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(object->GetRefCount(), 1u);
    EXPECT_EQ(Probe().finalReleases, 0);
    object->Release();
    EXPECT_EQ(Probe().destroyed, 1);
}

// The object lock is re-entrant on its thread and keeps other threads out until fully released.
TEST_F(ObjectRootTest, ObjectLockIsRecursiveAndExclusive)
{
    SampleObject* object = nullptr;
    ASSERT_EQ(SampleObject::CreateInstance(&object), S_OK);
    std::atomic<bool> otherGotIt { false };
    {
        ce::ComObjectRoot::ObjectLock outer(*object);
        {
            ce::ComObjectRoot::ObjectLock inner(*object);
            std::thread probe([&] { otherGotIt = TryEnterCriticalSection(object->ObjectCriticalSection()) != FALSE; });
            probe.join();
            EXPECT_FALSE(otherGotIt);
        }
        std::thread probe([&] { otherGotIt = TryEnterCriticalSection(object->ObjectCriticalSection()) != FALSE; });
        probe.join();
        EXPECT_FALSE(otherGotIt) << "one level is still held";
    }
    std::thread probe([&] {
        otherGotIt = TryEnterCriticalSection(object->ObjectCriticalSection()) != FALSE;
        if (otherGotIt)
            LeaveCriticalSection(object->ObjectCriticalSection());
    });
    probe.join();
    EXPECT_TRUE(otherGotIt);
    object->Release();
}

} // namespace
