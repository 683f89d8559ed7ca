// Fuzzes the registrar with registry scripts. A script either applies in
// full or changes nothing; applying a script that applied once again gives
// the same registry; what applied also unregisters.
#include "FuzzSupport.h"

#include "com/Registrar.h"
#include "com/Registry.h"

namespace {

const ce::RegistryReplacements kReplacements {
    { u"MODULE", u"/opt/fuzz/libfuzzctl.so" },
    { u"CLSID", u"{1A41BB20-FF9B-407C-B6FD-6A9BBC46FD7E}" },
    { u"QUOTED", u"it's 100%" },
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    cefuzz::InitProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    std::u16string script = cefuzz::ConsumeText(in, 4096);
    cefuzz::Baseline baseline;
    cefuzz::Expect(ce::ResetRegistry() == ERROR_SUCCESS, "the registry cannot be reset");
    const std::string empty = cefuzz::DumpRegistry();

    HRESULT hr = ce::RunRegistryScript(script, true, kReplacements);
    cefuzz::Expect(hr == S_OK || hr == DISP_E_EXCEPTION || hr == E_OUTOFMEMORY,
        "registering answered an unexpected result", cefuzz::HexResult(hr));
    if (FAILED(hr)) {
        cefuzz::Expect(!ce::LastRegistryScriptError().empty(), "a refused script came without a reason");
        cefuzz::Expect(cefuzz::DumpRegistry() == empty, "a refused script changed the registry", cefuzz::Narrow(script));
        hr = ce::RunRegistryScript(script, false, kReplacements);
        cefuzz::Expect(FAILED(hr), "a script refused for registering was accepted for unregistering");
        baseline.Check("after a refused script");
        return 0;
    }
    cefuzz::Expect(ce::LastRegistryScriptError().empty(), "a script that applied left a failure reason");
    const std::string once = cefuzz::DumpRegistry();
    hr = ce::RunRegistryScript(script, true, kReplacements);
    cefuzz::Expect(hr == S_OK, "a script that applied once failed the second time", cefuzz::HexResult(hr));
    cefuzz::Expect(cefuzz::DumpRegistry() == once, "registering the same script twice gave another registry",
        "once:\n" + once + "twice:\n" + cefuzz::DumpRegistry());
    hr = ce::RunRegistryScript(script, false, kReplacements);
    cefuzz::Expect(hr == S_OK, "a script that registered cannot unregister", cefuzz::HexResult(hr));
    baseline.Check("after a script");
    return 0;
}
