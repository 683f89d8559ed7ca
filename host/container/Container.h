// The container: the form window, the controls on it and what the host
// keeps about them for the exit-time leak check. Nothing here knows Lua;
// the script's functions over it are in bridge/.
//
//     HWND form = Form();                 // made on first use
//     Container().controls.push_back(site);
//     DestroyAllControls();               // at exit: disconnect, destroy
//     DestroyForm();
//
// Thread safety: the script's thread (the form thread), except for the
// counters, which sinks and records may change on any thread.
#pragma once

#include "com/Com.h"

#include <atomic>
#include <vector>

namespace ce::host {

class EmbeddedControl;

struct ContainerState {
    // The thread that runs the script and owns the form; events fired from
    // any other thread are answered and not delivered.
    DWORD thread { 0 };
    // The controls on the form, in creation order; the list holds one
    // reference on each.
    std::vector<EmbeddedControl*> controls;
    // Counts for the exit-time leak check. Sinks may be released on any
    // thread by the object that holds them.
    std::atomic<long> liveSinks { 0 };
    std::atomic<long> liveEmbedded { 0 };
    // Sites a control kept a reference on after it was closed.
    std::atomic<long> sitesStillHeld { 0 };
};
ContainerState& Container();

// The form window (800 x 600, class CtlHostForm), made when first asked for;
// null when it cannot be made.
HWND Form();
// The form as it stands, without making it.
HWND ExistingForm();
// Whether the form was asked to close (WM_CLOSE); it stays open.
bool FormClosed();

// Takes one control off the form (deactivate, close, release) and drops the
// form's reference; ReleaseSite drops a value's reference.
void DestroyControl(EmbeddedControl* site);
void ReleaseSite(EmbeddedControl* site);
// Disconnects and destroys every control still on the form (at exit).
void DestroyAllControls();
// Destroys the form window when it exists.
void DestroyForm();

} // namespace ce::host
