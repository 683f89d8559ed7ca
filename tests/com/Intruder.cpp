// A library another user planted: the tests check that it never runs. On
// load it tells the test program through an exported hook.
#include <dlfcn.h>

namespace {

__attribute__((constructor)) void Loaded()
{
    using Hook = void (*)();
    if (auto hook = reinterpret_cast<Hook>(::dlsym(RTLD_DEFAULT, "ComTestIntruderRan")))
        hook();
}

} // namespace

// Unloadable at once, so a load that did happen is not kept for the next one.
extern "C" __attribute__((visibility("default"))) long DllCanUnloadNow()
{
    return 0;
}
