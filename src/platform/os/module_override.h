// The installation-directory override's one copy, which each system's
// module paths consult. Safe to call from any thread.
#pragma once

#include <string>

namespace platform {

// Keeps `dir` (already absolute, without a trailing separator; empty
// removes the override).
void StoreInstallDirOverride(std::string dir);
// realPath's file name in the override directory, or realPath without one.
std::string UnderInstallDirOverride(const std::string& realPath);

}  // namespace platform
