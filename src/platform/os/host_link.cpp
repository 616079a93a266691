#include "platform/os/host_link.h"

namespace platform {

#ifndef _WIN32
// The host program and the library share this layer's one copy here
// (os/win32/ finds the program's link on Windows).
const HostLink* LinkedHost() { return nullptr; }
#endif

}  // namespace platform
