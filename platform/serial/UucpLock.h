// UUCP lock files: the way terminal programs (minicom, picocom, cu) mark a
// port they use on Linux, where a plain open claims nothing. A file
// LCK..ttyUSB0 in the lock folder holds the pid of the program that has
// /dev/ttyUSB0; while that process lives, the port is held.
//
//     UucpLock lock = TakeUucpLock("/dev/ttyUSB0");
//     if (lock.state == UucpLock::Held) ... // lock.holder has it
//     ...
//     ReleaseUucpLock(lock);                 // when the port closes
//
// The folder is CEPLATFORM_LOCKDIR when set (the tests point it into the
// build), else /run/lock, else /var/lock. A device is named by its real
// path below /dev with '/' as '_' (/dev/pts/3: LCK..pts_3), so a link such
// as /dev/serial/by-id/... and the node it points to share one lock. Paths
// outside /dev get no lock.
//
// Thread safety: the functions may be called from any thread.
#pragma once

#include <string>
#include <sys/types.h>

namespace ce {

struct UucpLock {
    enum State {
        None,  // no lock file applies, or the folder cannot be written
        Taken, // the file is ours
        Held,  // a live process holds the port
    };
    State state { None };
    std::string file;
    pid_t holder { 0 };
};

// The lock file for a device path, or "" when none applies.
std::string UucpLockFile(const std::string& devicePath);
// Honours a lock held by a live process, removes a stale one (a dead pid,
// or no pid at all) and takes the lock for this process.
UucpLock TakeUucpLock(const std::string& devicePath);
// Removes the file if it is still ours.
void ReleaseUucpLock(UucpLock& lock);

} // namespace ce
