#include "platform/os/profile.h"

#include <cstdlib>

#include "platform/os/env.h"
#include "platform/os/path.h"

namespace platform {
namespace {

std::string FilePathFor(const std::string& file) {
  bool hasDir = false;
  for (char c : file) hasDir = hasDir || IsPathSeparator(c);
  if (hasDir) return file;
  std::string dir = ProfileDirectory();
  if (dir.empty()) return std::string();
  return WithTrailingSeparator(dir) + file;
}

}  // namespace

std::string ProfileDirectory() {
  const char* dir = std::getenv("CVDBRX_WINDOWS_DIR");
  return dir ? std::string(dir) : std::string();
}

uint32_t GetPrivateProfileString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue, char* buffer, uint32_t size,
                                 const std::string& file) {
  if (!buffer || size == 0) return 0;
  std::string path = FilePathFor(file);
  std::string text;
  const bool isFile = !path.empty() && DefaultEnv()->FileExists(path) && !DefaultEnv()->DirectoryExists(path);
  // A file that cannot be read gives the defaults, as a missing one does.
  if (isFile && !ReadWholeFile(path, &text).ok()) text.clear();
  return GetProfileStringFromText(text, section, key, defaultValue, buffer, size);
}

}  // namespace platform
