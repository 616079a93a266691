// The libX11 the platform layer loads at run time: one loader for every
// user of the X server (the dialogs' backend, the desktop's window list).
//
// Thread safety: loaded once, on first use, from any thread. Ownership: the
// library stays loaded for the life of the process.
#pragma once

namespace platform {

// The loaded library for dlsym, or nullptr when libX11 cannot be loaded or
// lacks a call the dialogs need. Loaded once; never unloaded.
void* X11LibraryHandle();

}  // namespace platform
