// ctlhost --serve: the script's controls as a live web page on the loopback
// interface.
//
//     ServeOptions options;            // from the command line
//     PrepareServe(L, options);        // before the script runs: records host.create
//     ... the script runs ...
//     int status = RunServe(L);        // serves until interrupted or the form closes
//
// The web server (ServeServer.h) runs a thread of its own that never touches
// a control or Lua: every request is queued for the script's thread, which
// is woken with a posted thread message, answers it from its message loop
// and hands the changes for the pages' WebSockets to the server, which sends
// them without waiting for any browser.
//
// Thread safety: PrepareServe and RunServe run on the script's thread.
#pragma once

#include <lua.hpp>

#include <string>

namespace ce::host {

struct ServeOptions {
    bool enabled { false };
    int port { 8765 };
};

// Parses "--port N" at argv[*next]; returns false with *why on bad use.
bool ParsePortOption(int argc, char** argv, int* next, ServeOptions* options, std::string* why);

// Blocks SIGINT and SIGTERM for every thread and starts the thread that
// waits for them (before the script starts other threads).
void StartSignalWatch();
// Ends that thread (the signals stay blocked until the program ends).
void StopSignalWatch();
// Takes the listening port and loads the page's Lua side into L: from now
// on host.create records the controls for the page and connects to their
// events. False (message on stderr) when either fails.
bool PrepareServe(lua_State* L, const ServeOptions& options);
// Starts the server, prints the address and runs the message loop until a
// signal arrives or the form is closed. Returns the exit status.
int RunServe(lua_State* L);

} // namespace ce::host
