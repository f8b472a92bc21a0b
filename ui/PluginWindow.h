#pragma once
// How the plug-in's named handlers reach the burn window. Handles are QWidget* carried as
// std::intptr_t, as the host passes and receives them; no Qt type appears here, so the handler code
// outside ui/ needs no widget headers. All functions run on the host's GUI thread.

#include <cstdint>

namespace zel {

// Constructs the process-wide burn window object on first use (it opens the policy channel), then
// creates a new burn window as a child of `parentHwnd` (not shown; the host positions and shows
// it). Returns the new window's handle, or 0 when `parentHwnd` does not name a live widget of this
// process (checked without dereferencing it), when there is no QApplication, when called off the
// GUI thread, or when creation fails. The object is constructed even when creation fails.
std::intptr_t BurnWindowSetParent(std::intptr_t parentHwnd);

// True while the parent passed to the last BurnWindowSetParent is alive (a QPointer check); false
// before the first call and after a call whose parent was not a live widget.
bool BurnWindowParentAlive();

// The current burn window's handle; 0 before the first window is created and once it has been
// destroyed (with its parent), so the host is never handed a dangling widget.
std::intptr_t BurnWindowHandle();

// The library is being unloaded (static destruction): stop the window object's threads and release
// it. Called once; nothing else is called afterwards.
void BurnWindowLibraryUnloading();

}  // namespace zel
