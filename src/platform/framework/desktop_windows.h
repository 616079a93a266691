// The desktop's top-level windows (other programs' main windows) in the
// process's window list, so that the window search sees them like its own.
//
// Thread safety: may be called from any thread; the list is changed under
// its own lock. Ownership: the desktop's entries belong to the window list;
// this code adds and removes them.
#pragma once

#include <string>

namespace platform {

struct Window;

// Brings the list's entries for the desktop up to date: one top-level
// entry per desktop window with its class and title, entries of windows
// gone removed. Without a desktop (no DISPLAY, no libX11, no server) the
// list holds no desktop entry. Entries keep their address while their
// window lives.
void SyncDesktopWindows();

// Whether the window search can see other programs' windows: after a
// fresh look, false with the reason in *why where it cannot ("no display:
// DISPLAY is not set", "libX11 could not be loaded", "the display ':9'
// could not be opened"). On Windows it always can.
bool CanSeeDesktopWindows(std::string* why);

// Whether an entry of the list stands for a desktop window.
bool IsDesktopWindowEntry(const Window* window);

// The desktop's next top-level window whose class equals className without
// regard to case, after the desktop entry `after` (from the first when
// nullptr), in the system's order; on Windows the system's own search for a
// class (FindWindowEx). Its entry is brought up to date (title) or made.
// nullptr when there is none, or when `after` is no longer there.
Window* FindNextDesktopWindowOfClass(const Window* after, const std::string& className);

}  // namespace platform
