// Classes and sinks shared by the class library's tests: a sample COM class
// with probes on its life cycle, the program's own module, and an event sink
// that records what it is told.
#pragma once

#include "com/ComIfaces.h"
#include "comlib/ClassFactory.h"
#include "comlib/ComObject.h"
#include "comlib/ConnectionPoint.h"
#include "comlib/Module.h"
#include "comlib/ObjectRoot.h"
#include "oleaut/Dispatch.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace comlibtest {

inline constexpr GUID IID_ISample { 0x2A7F0C10, 0x1B2C, 0x4D3E, { 0x8F, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66 } };
inline constexpr GUID IID_IOther { 0x2A7F0C11, 0x1B2C, 0x4D3E, { 0x8F, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66 } };
inline constexpr GUID IID_IUnlisted { 0x2A7F0C12, 0x1B2C, 0x4D3E, { 0x8F, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66 } };
inline constexpr GUID DIID_SampleEvents { 0x2A7F0C13, 0x1B2C, 0x4D3E,
    { 0x8F, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66 } };
inline constexpr GUID DIID_OtherEvents { 0x2A7F0C14, 0x1B2C, 0x4D3E,
    { 0x8F, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66 } };
inline constexpr GUID CLSID_Sample { 0x2A7F0C15, 0x1B2C, 0x4D3E, { 0x8F, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66 } };
inline constexpr GUID CLSID_Missing { 0x2A7F0C16, 0x1B2C, 0x4D3E,
    { 0x8F, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66 } };

inline constexpr const char16_t* kSampleProgId = u"CeTest.Sample.1";
inline constexpr unsigned kSampleErrorText = 7;

struct ISample : IUnknown {
    virtual HRESULT Ping(LONG* value) = 0;
};
struct IOther : IUnknown {
    virtual HRESULT Pong(LONG* value) = 0;
};

// What the samples' life-cycle hooks saw; reset by each test.
struct SampleProbe {
    std::atomic<int> finalConstructs { 0 };
    std::atomic<int> finalReleases { 0 };
    std::atomic<int> destroyed { 0 };
    // The count of the module locks while FinalRelease ran.
    std::atomic<LONG> locksInFinalRelease { -1 };
    HRESULT finalConstructResult { S_OK };
    void Reset();
};
SampleProbe& Probe();

// The test program's module: a map with the Sample class, a string table,
// registered for a module handle of its own.
ce::ComModule& TestModule();

class Sample : public ce::ComObjectRoot, public ISample, public IOther, public ce::ConnectionPointContainer {
public:
    static constexpr ce::InterfaceEntry kInterfaces[] = {
        ce::InterfaceEntryFor<Sample, ISample>(IID_ISample),
        ce::InterfaceEntryFor<Sample, IOther>(IID_IOther),
        ce::InterfaceEntryFor<Sample, IConnectionPointContainer>(IID_IConnectionPointContainer),
    };

    Sample()
    {
        AddConnectionPoint(m_events);
        AddConnectionPoint(m_otherEvents);
    }
    ~Sample() { ++Probe().destroyed; }

    HRESULT FinalConstruct()
    {
        ++Probe().finalConstructs;
        return Probe().finalConstructResult;
    }
    void FinalRelease()
    {
        ++Probe().finalReleases;
        Probe().locksInFinalRelease = TestModule().GetLockCount();
    }

    HRESULT Ping(LONG* value) override
    {
        *value = 1;
        return S_OK;
    }
    HRESULT Pong(LONG* value) override
    {
        *value = 2;
        return S_OK;
    }

    ce::ConnectionPoint& Events() { return m_events; }

private:
    ce::ConnectionPoint m_events { *this, DIID_SampleEvents };
    ce::ConnectionPoint m_otherEvents { *this, DIID_OtherEvents };
};

using SampleObject = ce::ComObject<Sample>;

// One Invoke a sink received.
struct SinkCall {
    std::string sink;
    DISPID id { 0 };
    // The arguments, first first, as text ("I4:5", "BSTR:abc", "R4:10").
    std::vector<std::string> args;
};

// An event sink of a container: answers IUnknown, IDispatch when told to,
// and one more IID when given; logs each Invoke into a shared log.
class RecordingSink final : public IDispatch {
public:
    RecordingSink(std::string name, std::vector<SinkCall>* log, bool answersDispatch = true,
        const IID* alsoAnswers = nullptr)
        : m_name(std::move(name))
        , m_log(log)
        , m_answersDispatch(answersDispatch)
        , m_alsoAnswers(alsoAnswers)
    {
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override { return --m_refCount; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
        EXCEPINFO* excepInfo, UINT* argErr) override;

    // Runs inside Invoke, after the call was logged.
    std::function<void()> onInvoke;
    // What Invoke answers.
    HRESULT invokeResult { S_OK };
    ULONG RefCount() const { return m_refCount; }

private:
    std::string m_name;
    std::vector<SinkCall>* m_log { nullptr };
    bool m_answersDispatch { true };
    const IID* m_alsoAnswers { nullptr };
    // Stack objects owned by the test; the count only proves balance.
    std::atomic<ULONG> m_refCount { 0 };
};

} // namespace comlibtest

namespace comlibtest {

// Points the registry at a file of this test's own (beside the program's),
// emptied, so tests running in parallel processes never see each other's keys.
void UsePrivateRegistry();

} // namespace comlibtest
