// Fuzzes the registrar with registry scripts. A script either applies in
// full or changes nothing; applying a script that applied once again gives
// the same registry; what applied also unregisters.
//
// An input whose first byte is 0xD5 grows a script instead: keys nested as
// deep as the next bytes say (up to 700 levels, beyond the 512 the registry
// allows) and as many keys below the deepest as asked. It applies exactly
// when no key is deeper than 512 levels, then the deepest key and every
// sibling are there, and unregistering leaves the registry empty again.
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

namespace {

std::u16string Widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

int Grown(FuzzedDataProvider& in)
{
    const size_t depth = in.ConsumeIntegralInRange<size_t>(1, 700);
    const size_t siblings = in.ConsumeIntegralInRange<size_t>(0, 1000);
    std::u16string name = u"k" + cefuzz::ConsumeText(in, 12);
    for (char16_t& c : name) {
        if (c < u'a' || c > u'z')
            c = char16_t(u'a' + c % 26);
    }
    cefuzz::Baseline baseline;
    cefuzz::Expect(ce::ResetRegistry() == ERROR_SUCCESS, "the registry cannot be reset");
    const std::string empty = cefuzz::DumpRegistry();
    std::u16string script = u"HKCU {";
    for (size_t level = 1; level < depth; ++level)
        script += u" " + name + u" {";
    script += u" " + name + u" { val v = s 'bottom'";
    for (size_t i = 0; i < siblings; ++i)
        script += u" s" + std::u16string(1, char16_t(u'a' + i % 26)) + Widen(std::to_string(i));
    script += u" }";
    for (size_t level = 0; level < depth; ++level)
        script += u" }";
    HRESULT hr = ce::RunRegistryScript(script, true, kReplacements);
    // The siblings sit one level below the deepest key of the chain.
    if (depth + (siblings ? 1 : 0) > 512) {
        cefuzz::Expect(hr == DISP_E_EXCEPTION, "a script nested deeper than 512 levels applied", cefuzz::HexResult(hr));
        cefuzz::Expect(cefuzz::DumpRegistry() == empty, "a script too deep changed the registry");
        baseline.Check("after a script too deep");
        return 0;
    }
    cefuzz::Expect(hr == S_OK, "a deep script did not apply",
        std::to_string(depth) + " " + cefuzz::HexResult(hr) + " " + ce::LastRegistryScriptError());
    std::u16string path;
    for (size_t level = 0; level < depth; ++level)
        path += (level ? u"\\" : u"") + name;
    HKEY key = nullptr;
    LONG rc = RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
    cefuzz::Expect(rc == ERROR_SUCCESS, "the deepest key of a script is missing", std::to_string(depth));
    DWORD subkeys = 0;
    rc = RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr);
    RegCloseKey(key);
    cefuzz::Expect(rc == ERROR_SUCCESS && subkeys == siblings, "the siblings of a deep script are not all there",
        std::to_string(subkeys) + " of " + std::to_string(siblings));
    hr = ce::RunRegistryScript(script, false, kReplacements);
    cefuzz::Expect(hr == S_OK, "a deep script cannot unregister", cefuzz::HexResult(hr));
    cefuzz::Expect(cefuzz::DumpRegistry() == empty, "unregistering a deep script left keys behind");
    baseline.Check("after a deep script");
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    if (size > 0 && data[0] == 0xD5) {
        FuzzedDataProvider grown(data + 1, size - 1);
        return Grown(grown);
    }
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
