// The installation's own configuration: values that belong to no file of
// the suite, kept in cvdbrx.conf in the library's directory (read only),
// each overridable by an environment variable. Absent values are empty or
// 0; there are no built-in secrets. Never print or log these values. A file
// that another user owns or that others may write is not used at all
// (platform/os/private_file.h): it reads as missing.
//
// Thread safety: LoadInstallConfig reads the file and the environment
// afresh and keeps nothing; any thread. Ownership: the result, secrets
// included, is the caller's.
#pragma once

#include <cstdint>
#include <string>

struct InstallConfig {
  // [Engine]
  std::string encryptionKey;       // EncryptionKey, CVDBRX_ENCRYPTION_KEY
  // [QuickBase]
  std::string realmHost;           // RealmHost, CVDBRX_QUICKBASE_REALM_HOST
  std::string appToken;            // AppToken, CVDBRX_QUICKBASE_APP_TOKEN
  std::string usageReportTableId;  // UsageReportTableId, CVDBRX_QUICKBASE_USAGE_TABLE_ID
  std::string caFile;              // CaFile, CVDBRX_QUICKBASE_CA_FILE
  // [Account]: the account record and its scrambling constants.
  std::string accountFile;         // File, CVDBRX_ACCOUNT_FILE
  std::string accountSection;      // Section, CVDBRX_ACCOUNT_SECTION
  std::string accountKey;          // Key, CVDBRX_ACCOUNT_KEY
  int32_t unscrambleMaximum = 0;   // UnscrambleMaximum, CVDBRX_UNSCRAMBLE_MAXIMUM
  int32_t unscrambleShift = 0;     // UnscrambleShift, CVDBRX_UNSCRAMBLE_SHIFT
  // [Archive]: days the archive of removed records keeps a run's files
  // (empty: the default; 0: no archive).
  std::string archiveKeepDays;     // KeepDays, CVDBRX_ARCHIVE_KEEP_DAYS
};

inline constexpr const char* kInstallConfigFileName = "cvdbrx.conf";

// The configuration file's path: the library's directory and its name.
std::string InstallConfigPath();

// Reads the file (whole, once) and the environment afresh. A variable that
// is set, even to an empty text, wins over the file.
InstallConfig LoadInstallConfig();
