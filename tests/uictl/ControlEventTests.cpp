// Event firing: every sink in connection order with the documented
// argument blocks, failing sinks, re-entrant sinks, the lock held while
// the sinks run.
#include "ControlFixture.h"
#include "TestText.h"

#include <atomic>
#include <functional>
#include <thread>

namespace {

struct Call {
    DISPID id { 0 };
    bool nullRiid { false };
    LCID lcid { 0 };
    WORD flags { 0 };
    UINT args { 0 };
    UINT named { 0 };
    bool hasArray { false };
    bool hasResult { true };
    bool hasExcep { true };
    bool hasArgErr { true };
    // The copies are shallow: an object pointer in here holds no reference and is good only while
    // the caller's object lives.
    std::vector<VARIANT> argv; // as given, last argument first
};

// Sits on the test's stack, so its count starts at 1 and reaching 0 deletes nothing. A test must
// disconnect it before it goes out of scope, or the control would be left with a dangling pointer.
class RecordingSink final : public IDispatch {
public:
    explicit RecordingSink(HRESULT answer)
        : m_answer(answer)
    {
    }
    std::vector<Call> calls;
    // Runs inside Invoke, after the call is recorded and its arguments are wiped, so a test can
    // act from within an event.
    std::function<void(DISPID)> during;
    std::vector<int>* order { nullptr };
    int name { 0 };

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // The events interface is a dispinterface, called through IDispatch, so one pointer serves
        // for the three identifiers.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)
            || IsEqualIID(riid, ce::DIID_ICommandBarControlEvents)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
        EXCEPINFO* excep, UINT* argErr) override
    {
        Call c;
        c.id = id;
        c.nullRiid = IsEqualIID(riid, IID_NULL);
        c.lcid = lcid;
        c.flags = flags;
        // 99 marks a missing parameter block, a count that no test expects, so it can't pass for
        // an event without arguments.
        c.args = params ? params->cArgs : 99;
        c.named = params ? params->cNamedArgs : 99;
        c.hasArray = params && params->rgvarg;
        c.hasResult = result != nullptr;
        c.hasExcep = excep != nullptr;
        c.hasArgErr = argErr != nullptr;
        for (UINT i = 0; params && params->rgvarg && i < params->cArgs; ++i)
            c.argv.push_back(params->rgvarg[i]);
        // Recorded before the callback runs, so an event fired from inside it lands after the
        // outer one in this list.
        calls.push_back(c);
        if (order)
            order->push_back(name);
        // A sink that writes into its arguments must not change what the next one sees.
        for (UINT i = 0; params && params->rgvarg && i < params->cArgs; ++i)
            params->rgvarg[i].vt = VT_EMPTY;
        if (during)
            during(id);
        return m_answer;
    }

private:
    HRESULT m_answer;
    ULONG m_refs { 1 };
};

// The control is made and attached but not embedded by the base SetUp. Events can be fired in that
// state; a test that needs the bar calls Embed itself.
class ControlEvents : public uictltest::EmbeddedControl {
protected:
    // Connects by the COM route a container would take. The returned cookie is what Disconnect
    // needs, and the two local pointers are released on return.
    DWORD Connect(IDispatch* sink)
    {
        ce::ComPtr<IConnectionPointContainer> container;
        EXPECT_EQ(static_cast<ce::ICommandBarControl*>(m_control)->QueryInterface(IID_IConnectionPointContainer,
                      container.PutVoid()),
            S_OK);
        ce::ComPtr<IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(ce::DIID_ICommandBarControlEvents, point.Put()), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
        return cookie;
    }
    void Disconnect(DWORD cookie) { m_control->Events().Unadvise(cookie); }
};

// Two sinks get the mouse arguments in order: rgvarg[0] Y, [1] X, [2] Shift, [3] Button; a failing first sink does not stop the walk.
TEST_F(ControlEvents, MouseArgumentsReachEverySinkInOrder)
{
    std::vector<int> order;
    RecordingSink failing(E_FAIL), second(S_OK);
    failing.order = second.order = &order;
    failing.name = 1;
    second.name = 2;
    DWORD c1 = Connect(&failing);
    DWORD c2 = Connect(&second);
    // Arguments are given as button 1, shift 3, x 10, y 4, but IDispatch passes them last first,
    // so rgvarg[0] holds 4 and rgvarg[3] holds 1.
    m_control->FireMouseDown(1, 3, 10.0f, 4.0f);
    EXPECT_EQ(order, (std::vector<int> { 1, 2 }));
    for (RecordingSink* sink : { &failing, &second }) {
        ASSERT_EQ(sink->calls.size(), 1u);
        const Call& c = sink->calls[0];
        EXPECT_EQ(c.id, -605);
        EXPECT_TRUE(c.nullRiid);
        EXPECT_EQ(c.lcid, 0x400u);
        EXPECT_EQ(c.flags, DISPATCH_METHOD);
        EXPECT_EQ(c.args, 4u);
        EXPECT_EQ(c.named, 0u);
        // The event passes null for the result, exception and argument error pointers, so a sink
        // must not write through them unchecked.
        EXPECT_FALSE(c.hasResult || c.hasExcep || c.hasArgErr);
        ASSERT_EQ(c.argv.size(), 4u);
        EXPECT_EQ(c.argv[0].vt, VT_R4);
        EXPECT_EQ(c.argv[0].fltVal, 4.0f);
        EXPECT_EQ(c.argv[1].vt, VT_R4);
        EXPECT_EQ(c.argv[1].fltVal, 10.0f);
        EXPECT_EQ(c.argv[2].vt, VT_INT);
        EXPECT_EQ(c.argv[2].intVal, 3);
        EXPECT_EQ(c.argv[3].vt, VT_INT);
        EXPECT_EQ(c.argv[3].intVal, 1);
    }
    // 65535 is the largest unsigned 16-bit value; it must arrive whole and not turn into -1
    // through a signed conversion.
    m_control->FireMouseMove(1, 0, 65535.0f, 0.0f);
    m_control->FireMouseUp(1, 4, 1.0f, 2.0f);
    EXPECT_EQ(second.calls[1].id, -606);
    EXPECT_EQ(second.calls[1].argv[2].intVal, 0);
    EXPECT_EQ(second.calls[1].argv[1].fltVal, 65535.0f);
    EXPECT_EQ(second.calls[2].id, -607);
    Disconnect(c1);
    Disconnect(c2);
}

// Object events carry one VT_DISPATCH (possibly null), the others no argument array at all.
TEST_F(ControlEvents, EventsCarryTheirDocumentedArguments)
{
    RecordingSink sink(S_OK);
    DWORD cookie = Connect(&sink);
    // This second sink is never connected. It only serves as an object to pass along, whose
    // pointer and reference count can be checked.
    RecordingSink object(S_OK);
    m_control->FireButtonPressed(&object);
    m_control->FireComboEdited(&object);
    m_control->FireComboSelected(&object);
    m_control->FireMenuEntryChosen(nullptr);
    m_control->FireOkPressed();
    m_control->FireHelpPressed();
    m_control->FireClick();
    m_control->FireDblClick();
    std::vector<DISPID> ids;
    for (const Call& c : sink.calls)
        ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<DISPID> { 1, 2, 3, 4, 5, 6, -600, -601 }));
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(sink.calls[i].argv.size(), 1u);
        EXPECT_EQ(sink.calls[i].argv[0].vt, VT_DISPATCH);
        // The first three events carry the object. The fourth was fired with null and still has
        // its argument: VT_DISPATCH holding a null pointer, not an empty block.
        EXPECT_EQ(sink.calls[i].argv[0].pdispVal, i < 3 ? static_cast<IDispatch*>(&object) : nullptr);
    }
    for (int i = 4; i < 8; ++i) {
        EXPECT_EQ(sink.calls[i].args, 0u);
        EXPECT_EQ(sink.calls[i].named, 0u);
        EXPECT_FALSE(sink.calls[i].hasArray);
    }
    // The firing borrows the object: no reference is taken or dropped.
    EXPECT_EQ(object.AddRef(), 2u);
    // Gives back the reference that the check above took. AddRef could answer 2 only because the
    // count was still at its starting 1.
    object.Release();
    Disconnect(cookie);
    m_control->FireClick();
    EXPECT_EQ(sink.calls.size(), 8u);
}

// A sink may call the control back, fire again and disconnect itself; the lock stays held for the walk.
TEST_F(ControlEvents, ReentrantSinksAndTheLock)
{
    Embed(RECT { 0, 0, 400, 30 });
    RecordingSink first(S_OK), second(S_OK);
    DWORD c1 = Connect(&first);
    DWORD c2 = Connect(&second);
    bool lockedElsewhere = true;
    // Callback for the first sink. The id test ends the recursion: FireClick below comes back here
    // with -600 and must return at once, or each click would fire another.
    first.during = [&](DISPID id) {
        if (id != -605)
            return;
        // Calls back into the control from inside the event.
        VARIANT_BOOL value = 0;
        EXPECT_EQ(m_control->get_CloseAdornment(&value), S_OK);
        EXPECT_EQ(m_control->put_HelpOkAdornments(VARIANT_FALSE), S_OK);
        AddButton();
        m_control->FireClick();
        // A critical section lets its owning thread in again, so only a second thread can show
        // that it is held. It must try and not wait, because this thread joins it while holding
        // the lock.
        std::thread other([&] {
            lockedElsewhere = !TryEnterCriticalSection(m_control->ObjectCriticalSection());
            if (!lockedElsewhere)
                LeaveCriticalSection(m_control->ObjectCriticalSection());
        });
        other.join();
        // Removes the first sink while the walk that called it is still under way; the walk must
        // go on to the second one regardless.
        Disconnect(c1);
    };
    // Order of delivery: first gets -605 and fires the click, which reaches first and then second
    // as -600. Only then does the outer walk reach second with -605, so second sees the two events
    // in reverse order.
    m_control->FireMouseDown(1, 0, 1.0f, 1.0f);
    EXPECT_TRUE(lockedElsewhere);
    ASSERT_EQ(first.calls.size(), 2u);
    EXPECT_EQ(first.calls[1].id, -600);
    ASSERT_EQ(second.calls.size(), 2u);
    EXPECT_EQ(second.calls[0].id, -600);
    EXPECT_EQ(second.calls[1].id, -605);
    EXPECT_EQ(second.calls[1].argv.size(), 4u);
    // The first sink set its arguments to VT_EMPTY, so an intact type here shows that the second
    // one did not get the altered values.
    EXPECT_EQ(second.calls[1].argv[3].vt, VT_INT);
    // The button added from inside the event is really there.
    EXPECT_EQ(m_control->ItemCount(), 1);
    m_control->FireClick();
    EXPECT_EQ(first.calls.size(), 2u);
    // The later click reaches only the second sink, bringing it to three calls while the first
    // stays at two.
    EXPECT_EQ(second.calls.size(), 3u);
    Disconnect(c2);
}

// FreezeEvents does nothing and answers 0: events still fire while frozen.
TEST_F(ControlEvents, FreezeDoesNotStopEvents)
{
    RecordingSink sink(S_OK);
    DWORD cookie = Connect(&sink);
    ce::ComPtr<IOleControl> control;
    ASSERT_EQ(static_cast<ce::ICommandBarControl*>(m_control)->QueryInterface(IID_IOleControl, control.PutVoid()),
        S_OK);
    EXPECT_EQ(control->FreezeEvents(TRUE), 0);
    m_control->FireOkPressed();
    EXPECT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(control->FreezeEvents(FALSE), 0);
    Disconnect(cookie);
}

} // namespace
