// The installation's cvdbrx.conf as the host program reads it: whole, once,
// and only when no other user can have written it, as the task library
// reads it (platform/os/private_file.h). The library reads a refused file
// as a missing one; the host program says why it is refused, and the
// commands that work on the installation stop before the library is called.
#pragma once

#include <string>

#include "settings/path_mapping.h"

namespace tool {

class ConfigFile {
 public:
  // The file in the library's directory (ends in '/').
  explicit ConfigFile(const std::string& libraryDir);
  ~ConfigFile();  // the text, key and token among it, is wiped
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;

  const std::string& path() const { return path_; }
  bool present() const { return present_; }
  // Why the file is not used, in words; empty when it is used or missing.
  const std::string& problem() const { return problem_; }
  // A value as the library reads it: the variable, when set (even to an
  // empty text), wins over the file; nothing of a refused file is given.
  std::string Setting(const char* variable, const char* section, const char* key) const;
  // CVDBRX_ENCRYPTION_KEY, else [Engine] EncryptionKey.
  std::string EncryptionKey() const;
  // An encryption key or a usage report token is configured.
  bool HoldsSecrets() const;
  // The realm host, the usage table and the token are all configured.
  bool UsageReportingConfigured() const;
  // The [Paths] mapping of directories the suite wrote on Windows (none
  // from a refused file).
  settings::PathMappings PathMappings() const;

 private:
  std::string path_, text_, problem_;
  bool present_ = false;
};

}  // namespace tool
