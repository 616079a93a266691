// The process's windows: what the host program and the task library create
// (dialogs, their controls, stand-ins for other programs' main windows),
// found again by class and title as the window system's search finds them.
//
// Thread safety: the window list is kept under a lock: any thread may
// create, find and destroy entries. Ownership: an entry belongs to the list
// from CreateWindowEntry to DestroyWindowEntry; after that its address is
// a stale handle, which the functions here treat as a window gone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One window. The list owns it from CreateWindowEntry to DestroyWindowEntry;
// className never changes, title changes through SetWindowTitle.
struct Window {
  std::string className;
  std::string title;
  Window* parent = nullptr;  // nullptr for a top-level window
  uint16_t controlId = 0;    // a child's id in its dialog
  uint32_t style = 0;
  void* owner = nullptr;     // whatever made the window (a dialog), for its own use
};

// Creates a window in the list; top-level when parent is nullptr.
Window* CreateWindowEntry(const std::string& className, const std::string& title,
                          Window* parent = nullptr, uint16_t controlId = 0, uint32_t style = 0);
// Takes a window and its children out of the list and frees them. Safe for
// nullptr and for a window already gone.
void DestroyWindowEntry(Window* window);
bool IsWindowEntry(const Window* window);

std::string GetWindowTitle(const Window* window);  // empty for a window gone
void SetWindowTitle(Window* window, const std::string& title);

// The top-level windows, oldest first: the process's own and the desktop's
// (desktop_windows.h), which join here.
std::vector<Window*> TopLevelWindows();
std::vector<Window*> ChildWindows(const Window* parent);

// The next top-level window after `after` (from the first when nullptr)
// whose class name equals className without regard to case; nullptr when
// there is none. An `after` that is no longer there ends the search. The
// process's own windows come first, oldest first, then the desktop's in the
// order of the system's own search for a class (desktop_windows.h).
Window* FindNextWindowOfClass(const Window* after, const std::string& className);

}  // namespace platform
