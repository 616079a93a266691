// A settings value as a string, through the system's profile reading.
#include "platform/os/profile.h"

namespace platform {

std::string ReadProfileString(const std::string& file, const std::string& section,
                              const std::string& key, const std::string& defaultValue,
                              uint32_t bufferSize) {
  std::string buf(bufferSize, '\0');
  uint32_t n = GetPrivateProfileString(section, key, defaultValue, buf.data(), bufferSize, file);
  buf.resize(n);
  return buf;
}

}  // namespace platform
