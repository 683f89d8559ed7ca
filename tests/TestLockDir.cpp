// Every test program puts the UUCP lock files of the ttys it opens into the
// build's lock folder, never into the machine's (/run/lock): the platform
// takes one for every tty it holds (CEPLATFORM_LOCKDIR). A test may point
// it elsewhere itself.
#include <cstdlib>

namespace {

struct LockFolder {
    LockFolder() { setenv("CEPLATFORM_LOCKDIR", CE_TEST_LOCKDIR, 0); }
} g_lockFolder;

} // namespace
