#include "tools/installation_check.h"

#include <algorithm>
#include <memory>

#include "engine/crypto.h"
#include "engine/errors.h"
#include "engine/table.h"
#include "engine/xbase.h"
#include "platform/os/env.h"
#include "platform/os/path.h"
#include "tools/command.h"
#include "tools/config_file.h"

namespace tool {
namespace {

Problem NotAnInstallation(const std::string& message) { return {kExitNotInstallation, message}; }

}  // namespace

std::string KeySettingProblem(const std::string& key) {
  if (key.empty() || engine::ValidKeySetting(key)) return std::string();
  if (key.size() != 16)
    return "the configured encryption key has " + std::to_string(key.size()) +
           " characters; the engine takes exactly 16";
  return "the configured encryption key holds characters that are not printable ASCII";
}

std::vector<std::string> ClientTablePaths(const std::string& dataDir) {
  std::vector<std::string> out;
  std::vector<platform::DirEntry> entries;
  if (dataDir.empty() || !platform::DefaultEnv()->ListDirectory(dataDir, &entries).ok()) return out;
  for (const platform::DirEntry& e : entries)
    if (!e.isDirectory && platform::WildcardMatch("*.DBF", e.name))
      out.push_back(platform::WithTrailingSeparator(dataDir) + e.name);
  std::sort(out.begin(), out.end());
  return out;
}

std::string NotATable(const std::string& path) {
  platform::Env* env = platform::DefaultEnv();
  std::unique_ptr<platform::File> f;
  const platform::Status s = env->OpenFile(path, platform::kOpenRead, &f);
  if (s.kind() == platform::Status::kNotFound) return path + ": no such file";
  // Any other failure of the open is the engine's to say, with its reason.
  if (!s.ok()) return std::string();
  constexpr size_t kHeaderBytes = 32;
  unsigned char header[kHeaderBytes] = {};
  size_t got = 0;
  const bool read = f->ReadAt(0, header, sizeof header, &got).ok();
  f->Close();
  if (read && (got < kHeaderBytes || !file4tableVersion(header[0]))) return path + ": not an xBase table";
  return std::string();
}

std::string CodeInWords(int code) { return std::string(engine::CodeText(code)) + " (code " + std::to_string(code) + ")"; }

Problem CheckInstallation(const InstallPlaces& p, const Needs& needs) {
  platform::Env* env = platform::DefaultEnv();
  if (p.productFile.empty())
    return NotAnInstallation("not an installation: there is no product file corprd18.ini in " + p.hostDir +
                             " (give the installation with --install-dir DIR)");
  if (p.mainSettingsFile.empty())
    return NotAnInstallation("the product file " + p.productFile +
                             " names no main settings file ([SKU] INIFile)");
  if (!env->FileExists(p.mainSettingsFile))
    return NotAnInstallation("the main settings file " + p.mainSettingsFile + " named by " + p.productFile +
                             " is missing");
  const ConfigFile config(p.libraryDir);
  if (!config.problem().empty()) return NotAnInstallation(config.problem());
  // A directory the suite wrote on Windows that maps to no local one would
  // be taken for a name relative to wherever the program runs.
  if (!p.mappingProblems.empty()) return NotAnInstallation(config.path() + ": " + p.mappingProblems.front());
  for (const InstallPlaces::DirectorySetting& d : p.directorySettings)
    if (!d.error.empty()) return NotAnInstallation("the main settings file " + p.mainSettingsFile + ": " + d.error);
  struct Dir {
    bool needed;
    const std::string& path;
    const char* what;
    const char* entry;
  } dirs[] = {
      {needs.commonFiles, p.commonFilesDir, "common-files directory", "[UninstallInfo] CommonFiles"},
      {needs.dataDir, p.dataDir, "client data directory", "[UninstallInfo] ClientraDir"},
      {needs.currYearDir, p.currYearDir, "current-year directory", "[GlobalOptions] CurrYearDirectory"},
  };
  for (const Dir& d : dirs) {
    if (!d.needed) continue;
    if (d.path.empty())
      return NotAnInstallation(std::string("the main settings file ") + p.mainSettingsFile + " names no " + d.what +
                               " (" + d.entry + ")");
#ifdef _WIN32
    // Names are in the ANSI code page here, and what it cannot hold reads
    // as '?', which no Windows name holds (a settings file in UTF-16 can
    // name such a folder; the suite's programs cannot open it either).
    if (d.path.find('?') != std::string::npos)
      return NotAnInstallation(std::string("the ") + d.what + " named by " + p.mainSettingsFile + " (" + d.entry +
                               ") holds characters the system's ANSI code page cannot (it reads as " + d.path +
                               "): the suite's programs and the task library name files in that code page");
#endif
    if (!env->DirectoryExists(d.path))
      return NotAnInstallation(std::string("the ") + d.what + " " + d.path + " named by " + p.mainSettingsFile +
                               " does not exist");
  }
  if (!needs.tablesOpen) return {};
  std::string key = config.EncryptionKey();
  std::string problem = KeySettingProblem(key);
  if (!problem.empty()) {
    std::fill(key.begin(), key.end(), '\0');
    return NotAnInstallation(problem);
  }
  engine::Options options;
  options.key = key;
  options.readOnly = true;
  std::fill(key.begin(), key.end(), '\0');
  // The key is judged by every table, whatever their names: one encrypted
  // table it opens is enough, and a table under another key then fails
  // alone in the run. Only the header and the key check are read.
  std::vector<std::string> refused;
  for (const std::string& path : ClientTablePaths(p.dataDir)) {
    std::unique_ptr<engine::Table> t;
    const int rc = engine::Table::Open(path, options, &t).code();
    if (rc == engine::kErrNoKey)
      return NotAnInstallation("the client tables are encrypted (" + platform::FileNamePart(path) +
                               ") and no encryption key is configured ([Engine] EncryptionKey of " + p.libraryDir +
                               "cvdbrx.conf, or CVDBRX_ENCRYPTION_KEY)");
    if (rc == engine::kErrWrongKey) refused.push_back(path);
    if (rc == engine::kOk && t->encrypted()) return {};
  }
  if (refused.size() == 1) return NotAnInstallation("the configured encryption key does not open " + refused[0]);
  if (!refused.empty())
    return NotAnInstallation("the configured encryption key does not open any of the " +
                             std::to_string(refused.size()) + " encrypted client tables (" + refused[0] + ", ...)");
  return {};
}

}  // namespace tool
