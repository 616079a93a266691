#include "platform/os/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>

#include "platform/os/module_override.h"
#include "platform/os/path.h"

namespace platform {

std::string HostProgramPath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string path = n > 0 ? std::string(buf, size_t(n)) : std::string();
  return UnderInstallDirOverride(path);
}

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  std::string path;
  if (::dladdr(address, &info) && info.dli_fname) path = info.dli_fname;
  // The main program reports itself by the name it was started with.
  if (!path.empty() && path.find('/') == std::string::npos) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) path.assign(buf, size_t(n));
  } else if (!path.empty() && path[0] != '/') {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    if (!ec) path = abs.lexically_normal().string();
  }
  return UnderInstallDirOverride(path);
}

void SetInstallDirOverride(const std::string& dir) {
  std::string value;
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(NormalizeSeparators(dir), ec);
    value = ec ? dir : abs.lexically_normal().string();
    while (value.size() > 1 && value.back() == '/') value.pop_back();
  }
  StoreInstallDirOverride(std::move(value));
}

}  // namespace platform
