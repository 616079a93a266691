#include "tools/config_file.h"

#include <algorithm>
#include <cstdlib>

#include "platform/os/private_file.h"
#include "platform/os/profile.h"

namespace tool {

ConfigFile::ConfigFile(const std::string& libraryDir) : path_(libraryDir + "cvdbrx.conf") {
  const platform::Status s = platform::ReadPrivateFile(path_, &text_);
  present_ = s.kind() != platform::Status::kNotFound;
  if (present_ && !s.ok())
    problem_ = "the installation's configuration is refused: " + s.message() +
               ". It holds the encryption key and names the server the usage report and its token go to, so it "
               "must be owned by this account or the system's administrator and writable by its owner alone";
}

ConfigFile::~ConfigFile() { std::fill(text_.begin(), text_.end(), '\0'); }

std::string ConfigFile::Setting(const char* variable, const char* section, const char* key) const {
  if (const char* v = std::getenv(variable)) return v;
  // Long enough for a path or a token, as the library reads them.
  return platform::ReadProfileStringFromText(text_, section, key, "", 4096);
}

std::string ConfigFile::EncryptionKey() const { return Setting("CVDBRX_ENCRYPTION_KEY", "Engine", "EncryptionKey"); }

bool ConfigFile::HoldsSecrets() const {
  bool any = false;
  for (std::string secret : {EncryptionKey(), Setting("CVDBRX_QUICKBASE_APP_TOKEN", "QuickBase", "AppToken")}) {
    any = any || !secret.empty();
    std::fill(secret.begin(), secret.end(), '\0');
  }
  return any;
}

bool ConfigFile::UsageReportingConfigured() const {
  std::string token = Setting("CVDBRX_QUICKBASE_APP_TOKEN", "QuickBase", "AppToken");
  const bool configured = !Setting("CVDBRX_QUICKBASE_REALM_HOST", "QuickBase", "RealmHost").empty() &&
                          !Setting("CVDBRX_QUICKBASE_USAGE_TABLE_ID", "QuickBase", "UsageReportTableId").empty() &&
                          !token.empty();
  std::fill(token.begin(), token.end(), '\0');
  return configured;
}

settings::PathMappings ConfigFile::PathMappings() const { return settings::ParsePathMappings(text_); }

}  // namespace tool
