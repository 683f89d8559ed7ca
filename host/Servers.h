// The deliverables the host knows: found beside the program (../lib) and
// named by CTLHOST_EXTRA_SERVERS, registered at start unless the registry
// already lists them; --list and --members; the exit-time leak check.
//
// Thread safety: the script's thread only.
#pragma once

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
// Finds the libraries (the deliverables beside the program and those named in
// CTLHOST_EXTRA_SERVERS) and registers those the registry does not list.
void RegisterServers();
// Prints the registered controls; returns the exit status.
int ListControls();
// Prints every member of the control's interfaces; returns the exit status.
int ListMembers(const std::string& progId);
// Reports on stderr what is still alive at exit; true when all is clean.
bool CheckForLeaks();

} // namespace ce::host
