// cvdbrx reindex: the direct reindex run, started through the task
// library's ReindexClientra export, with what it changed in each table.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/inspect.h"
#include "platform/os/path.h"
#include "platform/os/env.h"
#include "platform/framework/exceptions.h"
#include "platform/os/module.h"
#include "platform/os/profile.h"
#include "tools/command.h"
#include "tools/installation_check.h"
#include "tools/progress_display.h"
#include "tools/run_activity.h"
#include "tools/task_library.h"
#include "tools/tuneup_host.h"

namespace tool {
namespace {

struct Counts {
  int code = 0;  // 0, or why the table could not be read
  uint32_t records = 0;  // what the file holds, past a header that undercounts too
  uint32_t deleted = 0;
  uint32_t headerCount = 0;
  uint32_t damaged = 0;  // records whose deletion flag is neither ' ' nor '*'
  uint32_t firstDamaged = 0;
};

struct TableView {
  std::string path;
  Counts before, after;
};

bool IsLogTable(const std::string& path) {
  return platform::ToLowerAscii(platform::FileNamePart(path)).find("cvlog") != std::string::npos;
}

Counts CountRecords(const std::string& path, const engine::Options& options) {
  Counts c;
  engine::TableSummary s;
  c.code = engine::SummarizeTable(path, options, &s);
  if (c.code == 0) {
    // The run repairs the header first, so its deletions are counted
    // against every record the file holds.
    c.records = s.storedRecordCount;
    c.deleted = s.storedDeletedCount;
    c.headerCount = s.recordCount;
    c.damaged = s.damagedCount;
    c.firstDamaged = s.firstDamagedRecord;
  }
  return c;
}

std::string Describe(const Counts& c) {
  if (c.code != 0) return "unreadable: " + CodeInWords(c.code);
  std::string text = std::to_string(c.records) + " records, " + std::to_string(c.deleted) + " deleted";
  if (c.headerCount != c.records) text += " (header counted " + std::to_string(c.headerCount) + ")";
  if (c.firstDamaged != 0) {
    text += "; ";
    text += DamagedRecordText(c.firstDamaged);
  }
  return text;
}

Json CountsJson(const Counts& c) {
  return {{"code", c.code}, {"records", c.records}, {"deleted", c.deleted}, {"headerCount", c.headerCount},
          {"damagedRecords", c.damaged}};
}

int RunReindex() {
  const InstallPlaces places = FindInstallPlaces();
  Needs needs;
  needs.commonFiles = needs.dataDir = needs.tablesOpen = true;
  Problem problem = CheckInstallation(places, needs);
  if (!problem.ok()) return Error(problem.exitCode, "reindex: " + problem.message);

  engine::Options options;
  options.key = ConfiguredEncryptionKey(places);
  options.readOnly = true;
  // The run leaves log tables out, as the tune-up does.
  std::vector<TableView> tables;
  for (const std::string& path : ClientTablePaths(places.dataDir))
    if (!IsLogTable(path)) tables.push_back({path, CountRecords(path, options), {}});

  PrepareProgress();
  std::string error;
  std::unique_ptr<TaskLibrary> lib = TaskLibrary::Open(DefaultTaskLibraryPath(), &error);
  if (!lib) return Error(kExitNotInstallation, "reindex: " + error);
  const auto started = std::chrono::steady_clock::now();
  RunActivity activity;
  {
    RunActivityScope told;
    try {
      lib->ReindexClientra();
    } catch (const std::exception& e) {
      return Error(kExitLibraryRaised, std::string("reindex: the task library raised: ") + e.what());
    }
    activity = told.Result();
  }
  if (!activity.failure.empty()) return Error(kExitLibraryRaised, "reindex: " + activity.failure);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  lib.reset();

  for (TableView& t : tables) t.after = CountRecords(t.path, options);
  std::fill(options.key.begin(), options.key.end(), '\0');

  long duplicates = 0, packed = 0;
  bool skipped = false;
  for (const TableView& t : tables) {
    // A table with a damaged record was left alone.
    if (t.before.code != 0 || t.after.code != 0 || t.after.damaged != 0) {
      skipped = true;
      continue;
    }
    // Live records that are gone were deleted as repeats; records already
    // marked deleted were packed away.
    const long live = long(t.before.records) - long(t.before.deleted);
    const long kept = long(t.after.records) - long(t.after.deleted);
    if (live > kept) duplicates += live - kept;
    if (t.before.deleted > t.after.deleted) packed += long(t.before.deleted) - long(t.after.deleted);
  }
  const int code = skipped ? kExitSkipped : kExitDone;
  ProgressResult(code, 0);
  if (JsonOutput()) {
    Json list = Json::array();
    for (const TableView& t : tables)
      list.push_back({{"path", t.path}, {"before", CountsJson(t.before)}, {"after", CountsJson(t.after)}});
    Json out{{"exitCode", code}, {"dataDir", places.dataDir}, {"tables", list},
             {"duplicatesDeleted", duplicates}, {"deletedPacked", packed}};
    AddRunActivityJson(activity, true, &out);
    out["seconds"] = seconds;
    PrintJson(out);
    return code;
  }
  std::printf("data directory: %s\n", platform::WithTrailingSeparator(places.dataDir).c_str());
  for (const TableView& t : tables)
    std::printf("  %-14s %s -> %s\n", platform::FileNamePart(t.path).c_str(), Describe(t.before).c_str(),
                Describe(t.after).c_str());
  std::fputs(RunActivityText(activity, true).c_str(), stdout);
  std::printf("%zu tables; %ld duplicate records deleted; %ld deleted records packed away; %.1f s\n", tables.size(),
              duplicates, packed, seconds);
  return code;
}

CommandRegistrar reindex({
    "reindex",
    "direct entry points",
    "",
    "run the direct reindex of every client table (ReindexClientra)",
    "Checks first that the directory is an installation with its common-files "
    "and client data directories and that the configured key opens its "
    "tables. Then calls the task library's ReindexClientra: every client "
    "table of the data directory gets its header repaired, its indexes "
    "rebuilt, the later copies of repeated keys deleted and is packed; a "
    "usage report is posted when records were deleted, and the common table "
    "is packed. Prints each table's record count before and after.\n\n"
    "The data directory is [UninstallInfo] ClientraDir of the main settings "
    "file that the product file corprd18.ini names (beside this program, or "
    "in --install-dir DIR).",
    nullptr,
    RunReindex,
});

}  // namespace
}  // namespace tool
