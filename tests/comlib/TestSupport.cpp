/*
 * Gives the tests a COM module, an event sink that writes down its calls, and a registry file per
 * test. TestModule attaches the module on first use, and the macro near the end names the same
 * accessor as this program's module. Sample's hooks write to the single object behind Probe, so
 * counts carry over between tests until Reset. Sinks append to a log owned by the test, and
 * sharing one log shows the order of calls across sinks.
 */
#include "TestSupport.h"

#include "com/Com.h"
#include "comlib/ServerEntry.h"
#include "oleaut/OleAuto.h"

#include <mutex>

namespace comlibtest {

void SampleProbe::Reset()
{
    finalConstructs = 0;
    finalReleases = 0;
    destroyed = 0;
    // No lock count is negative, so -1 shows that FinalRelease has not run.
    locksInFinalRelease = -1;
    finalConstructResult = S_OK;
}

SampleProbe& Probe()
{
    static SampleProbe probe;
    return probe;
}

namespace {

constexpr char16_t kSampleErrorMessage[] = u"Sample failure";
const CeResource kResources[] = {
    { RT_STRING_ID, kSampleErrorText, kSampleErrorMessage, sizeof kSampleErrorMessage - sizeof(char16_t) },
};
const ce::ObjectMapEntry kObjects[] = {
    ce::ObjectEntry<Sample>(CLSID_Sample, kSampleProgId),
};
ce::ComModule g_testModule(kObjects, kResources);

} // namespace

ce::ComModule& TestModule()
{
    static std::once_flag once;
    std::call_once(once, [] { g_testModule.DllMain(CeCreateModuleHandle(u"test_comlib-objects"), DLL_PROCESS_ATTACH, nullptr); });
    return g_testModule;
}

HRESULT RecordingSink::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    bool answers = IsEqualIID(riid, IID_IUnknown) || (m_answersDispatch && IsEqualIID(riid, IID_IDispatch))
        || (m_alsoAnswers && IsEqualIID(riid, *m_alsoAnswers));
    if (!answers)
        return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IDispatch*>(this);
    return S_OK;
}

namespace {

std::string Utf8(const char16_t* text, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; ++i)
        out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return out;
}

std::string Describe(const VARIANT& v)
{
    switch (v.vt) {
    case VT_I4:
        return "I4:" + std::to_string(v.lVal);
    case VT_INT:
        return "INT:" + std::to_string(v.intVal);
    case VT_R4:
        // The fraction is cut off: 10.5 is logged as "R4:10".
        return "R4:" + std::to_string(static_cast<int>(v.fltVal));
    case VT_BSTR:
        return "BSTR:" + Utf8(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
    case VT_DISPATCH:
        return v.pdispVal ? "DISPATCH" : "DISPATCH:null";
    default:
        return "VT:" + std::to_string(v.vt);
    }
}

} // namespace

HRESULT RecordingSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*)
{
    SinkCall call;
    call.sink = m_name;
    call.id = id;
    if (params) {
        // DISPPARAMS stores arguments last to first, so with two of them index 1 is read before
        // index 0.
        for (UINT i = params->cArgs; i > 0; --i)
            call.args.push_back(Describe(params->rgvarg[i - 1]));
    }
    if (m_log)
        m_log->push_back(std::move(call));
    if (onInvoke)
        onInvoke();
    return invokeResult;
}

} // namespace comlibtest

CE_COM_THIS_MODULE(comlibtest::TestModule())

#include "com/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace comlibtest {

void UsePrivateRegistry()
{
    // Read once, because the setenv below overwrites the variable; reading it again would pile up
    // test names.
    static const std::string base = [] {
        const char* configured = std::getenv("CEPLATFORM_REGISTRY");
        return std::string(configured ? configured : "/tmp/test_comlib.reg");
    }();
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string file = base + "." + (test ? std::string(test->test_suite_name()) + "." + test->name() : "any");
    ::setenv("CEPLATFORM_REGISTRY", file.c_str(), 1);
    // Reloading first makes the reset empty the new file, not the previous test's.
    ce::ReloadRegistry();
    ce::ResetRegistry();
}

} // namespace comlibtest
