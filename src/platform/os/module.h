// Module file names: the host program's and any loaded module's, as the
// system's module-file-name call gives them. One override, the
// installation directory, stands for the directory of both, so that a host
// can run the library on an installation kept anywhere.
//
// Thread safety: any thread; the override is kept under a lock. Ownership:
// every result is a copy.
#pragma once

#include <string>

namespace platform {

// Full path of the process's program (/proc/self/exe). Under the override:
// the override directory, the separator and the program's file name.
std::string HostProgramPath();

// Full path of the module (shared library or program) whose code holds
// address; empty when the system cannot tell. Under the override: the
// override directory, the separator and the module's file name.
std::string ModulePathOf(const void* address);

// Sets the installation directory override (made absolute); empty removes
// it. Set it before loading the task library: the library reads its
// settings as it comes up.
void SetInstallDirOverride(const std::string& dir);
std::string InstallDirOverride();

}  // namespace platform
