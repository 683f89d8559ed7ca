// The deliverables the host knows: found beside the program (../lib) and
// named by CTLHOST_EXTRA_SERVERS, registered at start unless the registry
// already lists them; --list (--members and --doc: prompt/TypeDoc.h).
//
// Thread safety: the script's thread only.
#pragma once

#include "com/Com.h"

#include <string>
#include <vector>

namespace ce::host {

struct ServerLibrary {
    // "serialctl" for .../libserialctl.so.
    std::string name;
    std::string path;
};

// The libraries found, in the order they were found.
const std::vector<ServerLibrary>& KnownServers();
// Uses the registry of this installation (build/registry/ctlhost.reg beside
// build/lib) unless CEPLATFORM_REGISTRY names one, finds the libraries (the
// deliverables beside the program and those named in CTLHOST_EXTRA_SERVERS)
// and registers, in one write, those the registry does not list; a listing
// of another installation's copy is reported and replaced.
void RegisterServers();
// False (with `why`) when the registry names, for the class, another
// installation's copy of one of this installation's libraries: loading it
// would mix two builds in one process.
bool CheckRegistration(REFCLSID clsid, std::string* why);
// Prints the registered controls; returns the exit status.
int ListControls();

} // namespace ce::host
