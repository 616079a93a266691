// What a host program shares of this layer's state with the task library it
// loads: its installation-directory override, its activity observer, its
// window backend and its answer to a message box. On Linux the two share
// one copy of the layer (libcvplatform.so), and with it that state. On
// Windows each module links its own copy, so that the task library needs
// nothing beside it and no compiler run-time is shared: there a host program
// that wants the library to see its state exports kHostLinkExportName, and
// the library's copy finds it in the process's program. A host without it
// (the suite's scheduler) leaves the library to its own state.
//
// Both modules are this build's, so the objects handed across are its own
// classes; each call runs the host's code and never throws, since each
// module unwinds only its own frames. Thread safety: as the state each
// stands for. Ownership: the host keeps what it hands out alive for the
// process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class ActivityObserver;
class WindowBackend;

struct HostLink {
  uint32_t size;  // sizeof(HostLink) as the host was built
  // Copies the override (without NUL) into buffer when it fits and returns
  // its length; 0 for none.
  size_t (*installDir)(char* buffer, size_t size);
  // The host's observer, or nullptr while it has none.
  ActivityObserver* (*observer)();
  // The backend the host shows dialogs through, or nullptr for the library
  // to choose its own (the host shows the system's desktop, whose windows
  // each module pumps itself).
  WindowBackend* (*backend)();
  // True, with *answer (MessageBoxResult) set, when the host's handler
  // answered; false when the host has none.
  bool (*messageBox)(const char* text, int buttons, int* answer);
};

inline constexpr const char* kHostLinkExportName = "CvdbrxHostLink";
using HostLinkProc = const HostLink* (*)();

// The program's link, or nullptr: it exports none, or this copy of the
// layer is the program's own.
const HostLink* LinkedHost();

}  // namespace platform
