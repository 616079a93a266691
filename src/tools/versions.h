// cvdbrx --version: the host program's, the task library's and the engine's
// versions.
#pragma once

namespace tool {

// Prints them (text or JSON); the exit code.
int PrintVersions();

}  // namespace tool
