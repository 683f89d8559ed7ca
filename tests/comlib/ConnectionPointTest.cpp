// Connection points: cookies and slots, what a sink must answer, the
// container's lookup, the enumerators, and firing events to the sinks.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace comlibtest;

namespace {

class ConnectionPointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SampleObject::CreateInstance(&m_object), S_OK);
        ASSERT_EQ(m_object->FindConnectionPoint(DIID_SampleEvents, &m_point), S_OK);
    }
    void TearDown() override
    {
        CeFailNextAllocations(0);
        if (m_point)
            m_point->Release();
        if (m_object) {
            EXPECT_EQ(m_object->Release(), 0u);
        }
    }
    DWORD Advise(RecordingSink& sink)
    {
        DWORD cookie = 0;
        EXPECT_EQ(m_point->Advise(&sink, &cookie), S_OK);
        return cookie;
    }

    SampleObject* m_object { nullptr };
    IConnectionPoint* m_point { nullptr };
    std::vector<SinkCall> m_log;
};

// Cookies are slot index + 1; a new connection reuses the first slot a disconnection emptied.
TEST_F(ConnectionPointTest, CookiesNameSlotsAndEmptySlotsAreReused)
{
    RecordingSink a("a", &m_log), b("b", &m_log), c("c", &m_log), d("d", &m_log), e("e", &m_log);
    EXPECT_EQ(Advise(a), 1u);
    EXPECT_EQ(Advise(b), 2u);
    EXPECT_EQ(Advise(c), 3u);
    EXPECT_EQ(m_point->Unadvise(2), S_OK);
    EXPECT_EQ(m_point->Unadvise(1), S_OK);
    EXPECT_EQ(Advise(d), 1u);
    EXPECT_EQ(Advise(e), 2u);
    EXPECT_EQ(b.RefCount(), 0u);
    EXPECT_EQ(a.RefCount(), 0u);
    EXPECT_EQ(c.RefCount(), 1u);
    for (DWORD cookie : { 1u, 2u, 3u })
        EXPECT_EQ(m_point->Unadvise(cookie), S_OK);
    EXPECT_EQ(c.RefCount(), 0u);
}

// Unadvise refuses cookies that name no connected sink: 0, past the end, an emptied slot.
TEST_F(ConnectionPointTest, UnadviseWithAWrongCookieIsNoConnection)
{
    RecordingSink a("a", &m_log), b("b", &m_log);
    Advise(a);
    Advise(b);
    ASSERT_EQ(m_point->Unadvise(1), S_OK);
    for (DWORD cookie : { 0u, 1u, 3u, 0xFFFFFFFFu })
        EXPECT_EQ(m_point->Unadvise(cookie), CONNECT_E_NOCONNECTION) << cookie;
    EXPECT_EQ(b.RefCount(), 1u);
    EXPECT_EQ(m_point->Unadvise(2), S_OK);
}

struct SinkCase {
    const char* name;
    bool answersDispatch;
    const IID* alsoAnswers;
    HRESULT expected;
};

// Advise takes a sink that answers the event interface or IDispatch and refuses one with neither.
TEST_F(ConnectionPointTest, AdviseNeedsTheEventInterfaceOrIDispatch)
{
    const SinkCase cases[] = {
        { "IDispatch only", true, nullptr, S_OK },
        { "event interface only", false, &DIID_SampleEvents, S_OK },
        { "both", true, &DIID_SampleEvents, S_OK },
        { "neither", false, &IID_IOther, CONNECT_E_CANNOTCONNECT },
    };
    for (const SinkCase& c : cases) {
        RecordingSink sink(c.name, &m_log, c.answersDispatch, c.alsoAnswers);
        DWORD cookie = 77;
        EXPECT_EQ(m_point->Advise(&sink, &cookie), c.expected) << c.name;
        if (c.expected == S_OK) {
            EXPECT_EQ(sink.RefCount(), 1u) << c.name;
            EXPECT_EQ(m_point->Unadvise(cookie), S_OK) << c.name;
        } else {
            EXPECT_EQ(cookie, 0u) << c.name;
        }
        EXPECT_EQ(sink.RefCount(), 0u) << c.name;
    }
}

// Null pointers give E_POINTER throughout the connection point and its container.
TEST_F(ConnectionPointTest, NullPointersGiveEPointer)
{
    RecordingSink sink("a", &m_log);
    DWORD cookie = 5;
    EXPECT_EQ(m_point->Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(m_point->Advise(&sink, nullptr), E_POINTER);
    EXPECT_EQ(sink.RefCount(), 0u);
    EXPECT_EQ(m_point->GetConnectionInterface(nullptr), E_POINTER);
    EXPECT_EQ(m_point->GetConnectionPointContainer(nullptr), E_POINTER);
    EXPECT_EQ(m_point->EnumConnections(nullptr), E_POINTER);
    EXPECT_EQ(m_object->FindConnectionPoint(DIID_SampleEvents, nullptr), E_POINTER);
    EXPECT_EQ(m_object->EnumConnectionPoints(nullptr), E_POINTER);
}

// The container finds each point by its event IID, refuses others, and the point leads back to the container.
TEST_F(ConnectionPointTest, ContainerFindsPointsByEventInterface)
{
    IConnectionPoint* other = nullptr;
    ASSERT_EQ(m_object->FindConnectionPoint(DIID_OtherEvents, &other), S_OK);
    EXPECT_NE(other, m_point);
    IID iid {};
    EXPECT_EQ(other->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID_OtherEvents);
    EXPECT_EQ(m_point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID_SampleEvents);
    other->Release();

    IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(0x1);
    EXPECT_EQ(m_object->FindConnectionPoint(IID_IUnlisted, &none), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(none, nullptr);

    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(m_point->GetConnectionPointContainer(&container), S_OK);
    EXPECT_EQ(container, static_cast<IConnectionPointContainer*>(m_object));
    container->Release();
}

// A held connection point keeps its owner alive: its count is the owner's.
TEST_F(ConnectionPointTest, HeldConnectionPointKeepsTheOwnerAlive)
{
    Probe().Reset();
    EXPECT_EQ(m_object->GetRefCount(), 2u);
    EXPECT_EQ(m_object->Release(), 1u);
    m_object = nullptr;
    EXPECT_EQ(Probe().destroyed, 0);
    RecordingSink sink("a", &m_log);
    DWORD cookie = 0;
    EXPECT_EQ(m_point->Advise(&sink, &cookie), S_OK);
    m_point->Release();
    m_point = nullptr;
    EXPECT_EQ(Probe().destroyed, 1);
    EXPECT_EQ(sink.RefCount(), 0u) << "the owner's death releases its sinks";
}

// EnumConnections lists the connected sinks in slot order with their cookies, each handed out with a reference.
TEST_F(ConnectionPointTest, EnumConnectionsListsSinksInSlotOrder)
{
    RecordingSink a("a", &m_log), b("b", &m_log), c("c", &m_log);
    Advise(a);
    Advise(b);
    Advise(c);
    ASSERT_EQ(m_point->Unadvise(2), S_OK);
    IEnumConnections* connections = nullptr;
    ASSERT_EQ(m_point->EnumConnections(&connections), S_OK);
    EXPECT_EQ(a.RefCount(), 2u) << "the snapshot holds each sink";

    CONNECTDATA data[3] {};
    ULONG fetched = 0;
    EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(data[0].dwCookie, 1u);
    EXPECT_EQ(data[0].pUnk, static_cast<IUnknown*>(&a));
    EXPECT_EQ(data[1].dwCookie, 3u);
    EXPECT_EQ(data[1].pUnk, static_cast<IUnknown*>(&c));
    EXPECT_EQ(a.RefCount(), 3u);
    data[0].pUnk->Release();
    data[1].pUnk->Release();

    IEnumConnections* clone = nullptr;
    EXPECT_EQ(connections->Reset(), S_OK);
    EXPECT_EQ(connections->Skip(1), S_OK);
    ASSERT_EQ(connections->Clone(&clone), S_OK);
    EXPECT_EQ(clone->Next(1, data, nullptr), S_OK);
    EXPECT_EQ(data[0].dwCookie, 3u);
    data[0].pUnk->Release();
    EXPECT_EQ(clone->Skip(1), S_FALSE);
    clone->Release();
    connections->Release();
    EXPECT_EQ(a.RefCount(), 1u);
    EXPECT_EQ(c.RefCount(), 1u);
    m_point->Unadvise(1);
    m_point->Unadvise(3);
}

// EnumConnectionPoints lists the container's points in registration order.
TEST_F(ConnectionPointTest, EnumConnectionPointsListsEveryPoint)
{
    IEnumConnectionPoints* points = nullptr;
    ASSERT_EQ(m_object->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* got[3] {};
    ULONG fetched = 0;
    EXPECT_EQ(points->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(got[0], m_point);
    IID iid {};
    got[1]->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, DIID_OtherEvents);
    got[0]->Release();
    got[1]->Release();
    points->Release();
}

// Enumerators that cannot be allocated answer E_OUTOFMEMORY and keep no references.
TEST_F(ConnectionPointTest, EnumeratorAllocationFailureIsClean)
{
    RecordingSink a("a", &m_log);
    Advise(a);
    IEnumConnections* connections = reinterpret_cast<IEnumConnections*>(0x1);
    CeFailNextAllocations(1);
    EXPECT_EQ(m_point->EnumConnections(&connections), E_OUTOFMEMORY);
    EXPECT_EQ(connections, nullptr);
    EXPECT_EQ(a.RefCount(), 1u);
    IEnumConnectionPoints* points = reinterpret_cast<IEnumConnectionPoints*>(0x1);
    ULONG before = m_object->GetRefCount();
    CeFailNextAllocations(1);
    EXPECT_EQ(m_object->EnumConnectionPoints(&points), E_OUTOFMEMORY);
    EXPECT_EQ(points, nullptr);
    EXPECT_EQ(m_object->GetRefCount(), before);
    m_point->Unadvise(1);
}

// Firing calls every sink in connection order with the same arguments, skipping empty slots and ignoring failures.
TEST_F(ConnectionPointTest, FiringReachesSinksInSlotOrder)
{
    RecordingSink a("a", &m_log), b("b", &m_log), c("c", &m_log), d("d", &m_log);
    Advise(a);
    Advise(b);
    Advise(c);
    ASSERT_EQ(m_point->Unadvise(1), S_OK);
    Advise(d); // takes slot 1
    b.invokeResult = E_FAIL;
    m_object->Events().Fire(DISPID(-605), LONG(1), LONG(3), 10.0f, 4.0f);
    ASSERT_EQ(m_log.size(), 3u);
    const char* order[] = { "d", "b", "c" };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m_log[i].sink, order[i]);
        EXPECT_EQ(m_log[i].id, -605);
        EXPECT_EQ(m_log[i].args, (std::vector<std::string> { "I4:1", "I4:3", "R4:10", "R4:4" }));
    }
    for (DWORD cookie : { 1u, 2u, 3u })
        m_point->Unadvise(cookie);
}

// With no sink connected a firing calls nobody and does nothing else.
TEST_F(ConnectionPointTest, FiringWithoutSinksCallsNobody)
{
    RecordingSink a("a", &m_log);
    DWORD cookie = Advise(a);
    m_point->Unadvise(cookie);
    m_object->Events().Fire(DISPID(1));
    EXPECT_TRUE(m_log.empty());
}

// A sink that disconnects itself, or a later sink, during the call does not break the walk.
TEST_F(ConnectionPointTest, SinksDisconnectingDuringFiringDoNotBreakTheWalk)
{
    RecordingSink a("a", &m_log), b("b", &m_log), c("c", &m_log), d("d", &m_log);
    DWORD ca = Advise(a);
    Advise(b);
    DWORD cc = Advise(c);
    Advise(d);
    a.onInvoke = [&] { EXPECT_EQ(m_point->Unadvise(ca), S_OK); };
    b.onInvoke = [&] { EXPECT_EQ(m_point->Unadvise(cc), S_OK); };
    m_object->Events().Fire(DISPID(2), LONG(9));
    ASSERT_EQ(m_log.size(), 3u);
    EXPECT_EQ(m_log[0].sink, "a");
    EXPECT_EQ(m_log[1].sink, "b");
    EXPECT_EQ(m_log[2].sink, "d");
    EXPECT_EQ(a.RefCount(), 0u) << "the walk's hold on a was given back";
    EXPECT_EQ(c.RefCount(), 0u);
    m_log.clear();
    a.onInvoke = nullptr;
    b.onInvoke = nullptr;
    m_object->Events().Fire(DISPID(2), LONG(9));
    ASSERT_EQ(m_log.size(), 2u);
    EXPECT_EQ(m_log[0].sink, "b");
    EXPECT_EQ(m_log[1].sink, "d");
    m_point->Unadvise(2);
    m_point->Unadvise(4);
}

// Another thread's Advise waits while a walk holds the object lock, and succeeds once the walk is over.
TEST_F(ConnectionPointTest, AdviseFromAnotherThreadWaitsForTheWalk)
{
    RecordingSink a("a", &m_log), late("late", &m_log);
    Advise(a);
    std::atomic<bool> adviseDone { false };
    std::atomic<bool> doneDuringWalk { true };
    std::thread other;
    a.onInvoke = [&] {
        other = std::thread([&] {
            DWORD cookie = 0;
            EXPECT_EQ(m_point->Advise(&late, &cookie), S_OK);
            EXPECT_EQ(cookie, 2u);
            adviseDone = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        doneDuringWalk = adviseDone.load();
    };
    m_object->Events().Fire(DISPID(1));
    other.join();
    EXPECT_FALSE(doneDuringWalk);
    EXPECT_TRUE(adviseDone);
    a.onInvoke = nullptr;
    ASSERT_EQ(m_log.size(), 1u) << "the late sink joined after the walk";
    m_point->Unadvise(1);
    m_point->Unadvise(2);
}

} // namespace
