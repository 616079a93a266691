// The desktop's top-level windows (other programs' main windows) in the
// process's window list, so that the window search sees them like its own.
//
// Thread safety: may be called from any thread; the list is changed under
// its own lock. Ownership: the desktop's entries belong to the window list;
// this code adds and removes them.
#pragma once

namespace platform {

// Brings the list's entries for the desktop up to date: one top-level
// entry per desktop window with its class and title, entries of windows
// gone removed. Without a desktop (no DISPLAY, no libX11, no server) the
// list holds no desktop entry. Entries keep their address while their
// window lives.
void SyncDesktopWindows();

}  // namespace platform
