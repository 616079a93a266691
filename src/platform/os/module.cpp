// The installation-directory override, the same on every system.
#include "platform/os/module.h"

#include <mutex>

#include "platform/os/host_link.h"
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
  {
    std::lock_guard<std::mutex> lock(OverrideMutex());
    if (!OverrideDir().empty()) return OverrideDir();
  }
  // A host program in another module keeps the override it was given.
  const HostLink* host = LinkedHost();
  if (!host) return std::string();
  std::string dir(260, '\0');
  for (;;) {
    const size_t n = host->installDir(dir.data(), dir.size());
    if (n <= dir.size()) {
      dir.resize(n);
      return dir;
    }
    dir.resize(n);
  }
}

std::string UnderInstallDirOverride(const std::string& realPath) {
  std::string dir = InstallDirOverride();
  if (dir.empty() || realPath.empty()) return realPath;
  return WithTrailingSeparator(dir) + FileNamePart(realPath);
}

}  // namespace platform
