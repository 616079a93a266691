// The settings-file reader over any file content: a value cut to the
// buffer and NUL-terminated, never a crash. The first line of the input
// names the section and key looked up.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/os/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/cvdbrx-fuzz-ini-" + std::to_string(::getpid()) + ".ini";
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string query = nl == std::string::npos ? "" : input.substr(0, nl);
  std::string section = query.substr(0, query.find('|'));
  std::string key = query.find('|') == std::string::npos ? "Key" : query.substr(query.find('|') + 1);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << input;
  char buffer[64];
  std::memset(buffer, 'x', sizeof buffer);
  uint32_t n = platform::GetPrivateProfileString(section, key, "default", buffer, 16, path);
  if (n > 15 || buffer[n] != '\0' || buffer[16] != 'x') __builtin_trap();
  platform::ReadProfileString(path, "GlobalOptions", "CurrYearDirectory", "", 260);
  return 0;
}
