#include "settings/account.h"

#include "platform/os/profile.h"
#include "settings/install_config.h"
#include "settings/install_dirs.h"

namespace {
constexpr uint32_t kAccountBufferSize = 260;
}

std::string UnscrambleValue(const std::string& text, int32_t maximum, int32_t shift) {
  std::string out;
  out.reserve(text.size());
  int32_t counter = 0;
  for (unsigned char c : text) {
    if (counter > maximum) counter = 0;
    out.push_back(char(uint8_t(uint32_t(c) - uint32_t(counter) - uint32_t(shift))));
    ++counter;
  }
  return out;
}

std::string UnscrambleValue(const std::string& text) {
  InstallConfig config = LoadInstallConfig();
  return UnscrambleValue(text, config.unscrambleMaximum, config.unscrambleShift);
}

std::string GetAccountNumber() {
  InstallConfig config = LoadInstallConfig();
  // Without the installation's account settings there is no record to read.
  if (config.accountFile.empty() || config.accountSection.empty() || config.accountKey.empty()) {
    return std::string();
  }
  std::string path = GetCommonFilesDir() + config.accountFile;
  std::string scrambled =
      platform::ReadProfileString(path, config.accountSection, config.accountKey, "", kAccountBufferSize);
  return UnscrambleValue(scrambled, config.unscrambleMaximum, config.unscrambleShift);
}
