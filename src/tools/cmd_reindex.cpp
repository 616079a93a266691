// cvdbrx reindex: the direct reindex run, started through the task
// library's ReindexClientra export, with what it changed in each table.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/inspect.h"
#include "platform/os/env.h"
#include "platform/framework/exceptions.h"
#include "platform/os/module.h"
#include "platform/os/path.h"
#include "platform/os/profile.h"
#include "tools/command.h"
#include "tools/task_library.h"

namespace tool {
namespace {

const char* kUsage =
    "usage: cvdbrx [--install-dir DIR] reindex\n"
    "\n"
    "Calls the task library's ReindexClientra: every client table of the data\n"
    "directory gets its header repaired, its indexes rebuilt, the later copies of\n"
    "repeated keys deleted and is packed; a usage report is posted when records\n"
    "were deleted, and the common table is packed. Then prints each table's record\n"
    "count before and after.\n"
    "\n"
    "The data directory is [UninstallInfo] ClientraDir of the main settings file\n"
    "that the product file corprd18.ini names (beside this program, or in DIR).\n";

// The installation directory as the library sees it: the override, else
// the directory of this program.
std::string HostDir() {
  std::string dir = platform::InstallDirOverride();
  if (dir.empty()) dir = platform::DirectoryPart(platform::HostProgramPath());
  return platform::WithTrailingSeparator(dir);
}

std::string LibraryDir() {
  std::string dir = platform::InstallDirOverride();
  if (dir.empty()) dir = platform::DirectoryPart(platform::HostProgramPath()) + "../lib/";
  return platform::WithTrailingSeparator(dir);
}

// The client data directory the run will use; empty when the installation
// names none.
std::string DataDirectory() {
  platform::Env* env = platform::DefaultEnv();
  const std::string host = HostDir();
  const std::string product = env->ResolvePath(host + "corprd18.ini");
  const std::string iniName = platform::ReadProfileString(product, "SKU", "INIFile", "", 260);
  if (iniName.empty()) return std::string();
  std::string main = env->ResolvePath(host + iniName);
  if (!env->FileExists(main)) main = iniName;
  return platform::ReadProfileString(main, "UninstallInfo", "ClientraDir", "", 260);
}

// The key as the library reads it: the variable wins over the file.
std::string ConfiguredKey() {
  if (const char* v = std::getenv("CVDBRX_ENCRYPTION_KEY")) return v;
  return platform::ReadProfileString(LibraryDir() + "cvdbrx.conf", "Engine", "EncryptionKey", "", 4096);
}

struct Counts {
  int code = 0;  // 0, or why the table could not be read
  uint32_t records = 0;
  uint32_t deleted = 0;
};

struct TableView {
  std::string name;
  std::string path;
  Counts before, after;
};

// The tables the run treats: "*.DBF" in any letter case, log tables left out.
std::vector<TableView> ListTables(const std::string& dataDir) {
  std::vector<TableView> out;
  const std::string dir = platform::WithTrailingSeparator(dataDir);
  if (platform::ToLowerAscii(dir).find("cvlog") != std::string::npos) return out;
  std::vector<platform::DirEntry> entries;
  if (!platform::DefaultEnv()->ListDirectory(dir, &entries).ok()) return out;
  for (const platform::DirEntry& e : entries) {
    if (e.isDirectory || !platform::WildcardMatch("*.DBF", e.name)) continue;
    if (platform::ToLowerAscii(e.name).find("cvlog") != std::string::npos) continue;
    out.push_back({e.name, dir + e.name, {}, {}});
  }
  std::sort(out.begin(), out.end(), [](const TableView& a, const TableView& b) { return a.name < b.name; });
  return out;
}

Counts CountRecords(const std::string& path, const engine::Options& options) {
  Counts c;
  engine::TableSummary s;
  c.code = engine::SummarizeTable(path, options, &s);
  if (c.code == 0) {
    c.records = s.recordCount;
    c.deleted = s.deletedCount;
  }
  return c;
}

std::string Describe(const Counts& c) {
  if (c.code != 0) return std::string("unreadable (") + engine::CodeText(c.code) + ")";
  return std::to_string(c.records) + " records, " + std::to_string(c.deleted) + " deleted";
}

int RunReindex(const Args& args) {
  if (WantsHelp(args)) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (!args.empty()) return UsageError("reindex: unexpected argument '" + args[0] + "' (see cvdbrx reindex --help)");

  const std::string dataDir = DataDirectory();
  const bool haveData = !dataDir.empty() && platform::DefaultEnv()->DirectoryExists(dataDir);
  engine::Options options;
  options.key = ConfiguredKey();
  std::vector<TableView> tables = haveData ? ListTables(dataDir) : std::vector<TableView>();
  for (TableView& t : tables) t.before = CountRecords(t.path, options);

  std::string error;
  std::unique_ptr<TaskLibrary> lib = TaskLibrary::Open(DefaultTaskLibraryPath(), &error);
  if (!lib) {
    std::fprintf(stderr, "cvdbrx reindex: %s\n", error.c_str());
    return 1;
  }
  try {
    lib->ReindexClientra();
  } catch (const platform::Exception& e) {
    std::fprintf(stderr, "cvdbrx reindex: the task library raised: %s\n", e.what());
    return 1;
  }

  for (TableView& t : tables) t.after = CountRecords(t.path, options);
  std::fill(options.key.begin(), options.key.end(), '\0');

  if (!haveData) {
    std::fprintf(stderr, "cvdbrx reindex: no client data directory%s%s; only the common table was packed\n",
                 dataDir.empty() ? " is configured" : " at ", dataDir.c_str());
    return 1;
  }

  std::printf("data directory: %s\n", platform::WithTrailingSeparator(dataDir).c_str());
  long duplicates = 0, packed = 0;
  for (const TableView& t : tables) {
    std::printf("  %-14s %s -> %s\n", t.name.c_str(), Describe(t.before).c_str(), Describe(t.after).c_str());
    if (t.before.code != 0 || t.after.code != 0) continue;
    // Live records that are gone were deleted as repeats; records already
    // marked deleted were packed away.
    const long live = long(t.before.records) - long(t.before.deleted);
    const long kept = long(t.after.records) - long(t.after.deleted);
    if (live > kept) duplicates += live - kept;
    if (t.before.deleted > t.after.deleted) packed += long(t.before.deleted) - long(t.after.deleted);
  }
  std::printf("%zu tables; %ld duplicate records deleted; %ld deleted records packed away\n", tables.size(),
              duplicates, packed);
  return 0;
}

CommandRegistrar reindex({
    "reindex",
    "run the direct reindex of every client table (ReindexClientra)",
    kUsage,
    RunReindex,
});

}  // namespace
}  // namespace tool
