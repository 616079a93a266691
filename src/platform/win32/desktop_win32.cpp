// The desktop on Windows before its own backends exist: no X display, and
// the window list holds the process's own windows. Progress and message
// boxes take the terminal, JSON or no backend (the desktop dialog, the
// window search over the system's windows and the system's message box
// come with the desktop part of the Windows build).
#include "platform/desktop_windows.h"
#include "platform/window_backend.h"

namespace platform {

void SyncDesktopWindows() {}

// There is no X display on Windows: the chooser falls back as it does when
// none can be opened.
std::unique_ptr<WindowBackend> MakeX11Backend(const char*) { return nullptr; }

}  // namespace platform
