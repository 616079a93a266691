// The installation-directory override, the same on every system.
#include "platform/os/module.h"

#include <mutex>

#include "platform/os/module_override.h"
#include "platform/os/path.h"

namespace platform {
namespace {

std::mutex& OverrideMutex() {
  static std::mutex mu;
  return mu;
}

std::string& OverrideDir() {
  static std::string dir;
  return dir;
}

}  // namespace

void StoreInstallDirOverride(std::string dir) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  OverrideDir() = std::move(dir);
}

std::string InstallDirOverride() {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  return OverrideDir();
}

std::string UnderInstallDirOverride(const std::string& realPath) {
  std::string dir = InstallDirOverride();
  if (dir.empty() || realPath.empty()) return realPath;
  return WithTrailingSeparator(dir) + FileNamePart(realPath);
}

}  // namespace platform
