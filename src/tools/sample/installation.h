// A complete sample installation of the suite, for trying the tune-up and
// for tests: the product, main settings and schedule files, cvdbrx.conf,
// the common-files directory, a client data directory with one table per
// catalogue entry and the faults the tune-up repairs, a save directory and
// a current-year tree of journals. The same seed gives the same bytes
// (with encryption, keys and salts are new each time).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sample {

struct InstallationOptions {
  uint32_t seed = 1;
  uint32_t records = 24;  // distinct live client records per table
  bool encrypt = false;   // client tables and indexes under a new random key
};

// Where things went; directories end in '/'.
struct InstallationLayout {
  std::string root;
  std::string commonFilesDir;
  std::string dataDir;
  std::string saveDir;
  std::string currYearDir;
  std::vector<std::string> tables;    // every .DBF written in the data directory
  std::vector<std::string> journals;  // every .jn1 under the current-year directory
  bool encrypted = false;             // the key itself is only in cvdbrx.conf
};

// Names of the installation's files in its root.
inline constexpr const char* kProductFileName = "corprd18.ini";
inline constexpr const char* kMainSettingsFileName = "Corvantis.ini";
inline constexpr const char* kScheduleFileName = "CorTskSch18.ini";
inline constexpr const char* kConfigFileName = "cvdbrx.conf";
// Says the directory is a sample, so that it may be written again.
inline constexpr const char* kSampleMarkerFileName = "SAMPLE-INSTALLATION.txt";

// What the data directory holds besides one healthy table per catalogue
// entry: which table has which fault.
inline constexpr const char* kWrongCountTable = "EFSTATUS";
inline constexpr const char* kMissingIndexTable = "BPAUTH";
inline constexpr const char* kLogTableName = "CVLOG.DBF";

// Writes the installation into dir (created when missing; files of the
// same names are replaced). A directory that holds anything but an earlier
// sample is refused untouched. False with *error on failure.
bool WriteInstallation(const std::string& dir, const InstallationOptions& options, InstallationLayout* layout,
                       std::string* error);

// A new random key of 16 letters and digits.
std::string NewEncryptionKey();

}  // namespace sample
