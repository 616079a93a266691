// cvdbrx table maintain: the tune-up's treatment of one table (header
// repair, index rebuild from the catalogue, deletion of the later records
// repeating a unique key, pack), run by the same code the task library runs
// it with, in an engine context set up as the tune-up sets its own.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

#include "database/catalogue.h"
#include "database/table_archive.h"
#include "database/table_maintenance.h"
#include "engine/inspect.h"
#include "platform/os/env.h"
#include "platform/os/path.h"
#include "tools/command.h"
#include "tools/commands.h"
#include "tools/config_file.h"
#include "tools/engine_context.h"
#include "tools/installation_check.h"
#include "tools/progress_display.h"
#include "tools/run_activity.h"
#include "tools/tuneup_host.h"

namespace tool {
namespace {

// Counts over the records the file holds, which the header repair makes the
// table's, so that before - deleted - repeats = after.
struct Counts {
  int code = 0;
  uint32_t headerCount = 0;  // what the header said
  uint32_t records = 0;
  uint32_t deleted = 0;
  uint32_t damaged = 0;
  uint32_t firstDamaged = 0;
  size_t tags = 0;
};

Counts CountsOf(const std::string& path, const std::string& key) {
  engine::Options options;
  options.key = key;
  options.readOnly = true;
  options.countFromLength = true;
  engine::TableSummary s;
  Counts c;
  c.headerCount = database::ForecastHeaderRepair(path).stored;
  c.code = engine::SummarizeTable(path, options, &s).code();
  if (c.code == 0) {
    c.records = s.recordCount, c.deleted = s.deletedCount, c.tags = s.tags.size();
    c.damaged = s.damagedCount, c.firstDamaged = s.firstDamagedRecord;
  }
  std::fill(options.key.begin(), options.key.end(), '\0');
  return c;
}

Json CountsJson(const Counts& c) {
  return {{"code", c.code}, {"headerCount", c.headerCount}, {"records", c.records}, {"deleted", c.deleted}, {"damagedRecords", c.damaged},
          {"tags", c.tags}};
}

std::string Describe(const Counts& c) {
  if (c.code != 0) return "unreadable: " + CodeInWords(c.code);
  std::string text = std::to_string(c.records) + " records";
  if (c.headerCount != c.records) text += " (the header said " + std::to_string(c.headerCount) + ")";
  text += ", " + std::to_string(c.deleted) + " deleted, ";
  if (c.damaged != 0) text += std::to_string(c.damaged) + " damaged, ";
  return text + std::to_string(c.tags) + " tags";
}

// Why the treatment did not finish: a damaged record in words of its own,
// else the engine's message (with the path and the system's reason).
std::string Why(int32_t code, const Counts& after, const std::string& message) {
  if (after.firstDamaged != 0) return DamagedRecordText(after.firstDamaged);
  return message + " (code " + std::to_string(code) + ")";
}

int Maintain(const std::string& path) {
  if (std::string why = NotATable(path); !why.empty()) return Error(kExitFailed, "table maintain: " + why);
  platform::Env* env = platform::DefaultEnv();
  // What the tune-up leaves alone is left alone here too, before any byte
  // is touched (the header repair would come first otherwise).
  // As the tune-up's scan: the marker anywhere in the path, so the
  // archive's tables (in CVLOG-Archive) are left alone too.
  if (platform::ToLowerAscii(env->ResolvePath(path)).find("cvlog") != std::string::npos)
    return Error(kExitFailed, "table maintain: " + path + ": a log table, which the tune-up leaves alone");
  database::TableTags entry;
  if (database::GetTableTags(path, &entry) == database::kUncatalogued)
    return Error(kExitFailed, "table maintain: " + path +
                                  ": not in the catalogue, which the tune-up leaves alone (see cvdbrx catalogue)");

  ToolContext ctx(true);
  if (!ctx.keyProblem.empty()) return Error(kExitNotInstallation, "table maintain: " + ctx.keyProblem);
  if (!ctx.up) return Error(kExitFailed, "table maintain: the engine context could not be brought up");

  const InstallPlaces places = FindInstallPlaces();
  std::string key = ConfiguredEncryptionKey(places);
  const Counts before = CountsOf(path, key);
  // The archive as a run keeps it, beside the table.
  const database::ArchiveSettings archive = database::ArchiveSettingsFrom(
      ConfigFile(places.libraryDir).Setting("CVDBRX_ARCHIVE_KEEP_DAYS", "Archive", "KeepDays"), int64_t(std::time(nullptr)));
  database::ExpireArchivesOf(platform::DirectoryPart(env->ResolvePath(path)), archive);

  PrepareProgress();
  int32_t recordsImpacted = 0, clientraSize = 0;
  int32_t code = 0;
  std::string message;
  RunActivity activity;
  {
    RunActivityScope told;
    database::TableMaintenance tables(&ctx.c, {&recordsImpacted, &clientraSize}, database::RetryPolicy(), archive);
    code = tables.MaintainTable(path);
    message = tables.FailureMessage();
    activity = told.Result();
  }
  // 20: repeats were deleted and the index built again over what is left.
  const bool done = code == 0 || code == r4unique;
  const Counts after = CountsOf(path, key);
  std::fill(key.begin(), key.end(), '\0');

  if (JsonOutput()) {
    Json out{{"table", path}, {"code", code}, {"maintained", done}};
    if (!done) out["why"] = Why(code, after, message);
    out["before"] = CountsJson(before);
    out["after"] = CountsJson(after);
    out["duplicatesDeleted"] = recordsImpacted;
    AddRunActivityJson(activity, false, &out);
    PrintJson(out);
    return done ? kExitDone : kExitFailed;
  }
  const std::string waits = RunActivityText(activity, false);
  if (!done) {
    if (!waits.empty()) std::fputs(waits.c_str(), stderr);
    return Error(kExitFailed,
                 "table maintain: " + path + ": " + Why(code, after, message) + " (" + Describe(after) + ")");
  }
  std::printf("%s: maintained: %s -> %s; %d records repeating a unique key deleted\n", path.c_str(),
              Describe(before).c_str(), Describe(after).c_str(), recordsImpacted);
  std::fputs(waits.c_str(), stdout);
  return kExitDone;
}

}  // namespace

int TableMaintain(const TableFileOptions& o) { return Maintain(o.file); }

}  // namespace tool
