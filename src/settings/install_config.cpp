#include "settings/install_config.h"

#include <algorithm>
#include <cstdlib>

#include "platform/os/private_file.h"
#include "platform/os/profile.h"
#include "settings/library_module.h"

namespace {

// Long enough for a path or a token; nothing here is cut in practice.
constexpr uint32_t kConfigBufferSize = 4096;

std::string Value(const std::string& text, const char* section, const char* key, const char* variable) {
  if (const char* v = std::getenv(variable)) return v;
  return platform::ReadProfileStringFromText(text, section, key, "", kConfigBufferSize);
}

int32_t Number(const std::string& text) {
  return int32_t(std::strtol(text.c_str(), nullptr, 10));
}

}  // namespace

std::string InstallConfigPath() {
  std::string dir = LibraryDirectory();
  return dir.empty() ? std::string() : dir + kInstallConfigFileName;
}

InstallConfig LoadInstallConfig() {
  // Read whole once, and only when no other user can have written it: a
  // refused file gives no text, as a missing one, so nothing of it is used.
  std::string file;
  platform::ReadPrivateFile(InstallConfigPath(), &file);
  InstallConfig c;
  c.encryptionKey = Value(file, "Engine", "EncryptionKey", "CVDBRX_ENCRYPTION_KEY");
  c.realmHost = Value(file, "QuickBase", "RealmHost", "CVDBRX_QUICKBASE_REALM_HOST");
  c.appToken = Value(file, "QuickBase", "AppToken", "CVDBRX_QUICKBASE_APP_TOKEN");
  c.usageReportTableId = Value(file, "QuickBase", "UsageReportTableId", "CVDBRX_QUICKBASE_USAGE_TABLE_ID");
  c.caFile = Value(file, "QuickBase", "CaFile", "CVDBRX_QUICKBASE_CA_FILE");
  c.accountFile = Value(file, "Account", "File", "CVDBRX_ACCOUNT_FILE");
  c.accountSection = Value(file, "Account", "Section", "CVDBRX_ACCOUNT_SECTION");
  c.accountKey = Value(file, "Account", "Key", "CVDBRX_ACCOUNT_KEY");
  c.unscrambleMaximum = Number(Value(file, "Account", "UnscrambleMaximum", "CVDBRX_UNSCRAMBLE_MAXIMUM"));
  c.unscrambleShift = Number(Value(file, "Account", "UnscrambleShift", "CVDBRX_UNSCRAMBLE_SHIFT"));
  c.archiveKeepDays = Value(file, "Archive", "KeepDays", "CVDBRX_ARCHIVE_KEEP_DAYS");
  std::fill(file.begin(), file.end(), '\0');
  return c;
}
