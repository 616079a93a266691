// cvdbrx reindex: the direct reindex run, started through the task
// library's ReindexClientra export, with what it changed in each table.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/table_maintenance.h"
#include "engine/inspect.h"
#include "platform/os/path.h"
#include "platform/os/env.h"
#include "platform/framework/exceptions.h"
#include "platform/os/module.h"
#include "platform/os/profile.h"
#include "tools/command.h"
#include "tools/commands.h"
#include "tools/config_file.h"
#include "tools/installation_check.h"
#include "tools/interrupt_scope.h"
#include "tools/progress_display.h"
#include "tools/run_activity.h"
#include "tools/run_history.h"
#include "tools/run_status.h"
#include "tools/task_library.h"
#include "tools/tuneup_host.h"
#include "tools/tuneup_report.h"

namespace tool {
namespace {

// What CountRecords learned of one table at one moment. When code is not 0, only headerCount was
// filled in and the other counts stay 0, so they must not be compared or added up.
struct Counts {
  int code = 0;  // 0, or why the table could not be read
  uint32_t records = 0;  // what the file holds, past a header that undercounts too
  uint32_t deleted = 0;
  uint32_t headerCount = 0;
  uint32_t damaged = 0;  // records whose deletion flag is neither ' ' nor '*'
  // 0 means that no record is damaged, which is how the users of this field test it.
  uint32_t firstDamaged = 0;
};

// One table seen on both sides of the run. The second set of counts stays at its defaults until
// the library has finished.
struct TableView {
  std::string path;
  Counts before, after;
};

bool IsLogTable(const std::string& path) {
  // Only the file name is searched, in lower case, so "CVLOG01.DBF" matches while a directory with
  // cvlog in its name does not matter.
  return platform::ToLowerAscii(platform::FileNamePart(path)).find("cvlog") != std::string::npos;
}

// The options are taken by value, so the change made to them below does not reach the caller's
// copy.
Counts CountRecords(const std::string& path, engine::Options options) {
  Counts c;
  engine::TableSummary s;
  // The run repairs the header first, whichever way its count is wrong, so
  // the table is read with the count the file's length gives, and its
  // deletions are counted against every record the file holds.
  options.countFromLength = true;
  // The header's own count is fetched separately, because the summary below works from the file's
  // length and would not show a disagreement.
  c.headerCount = database::ForecastHeaderRepair(path).stored;
  c.code = engine::SummarizeTable(path, options, &s).code();
  if (c.code == 0) {
    c.records = s.storedRecordCount;
    c.deleted = s.storedDeletedCount;
    c.damaged = s.damagedCount;
    c.firstDamaged = s.firstDamagedRecord;
  }
  return c;
}

// "1 record", "2 records".
std::string Plural(uint64_t n, const char* one, const char* many) {
  // Zero takes the plural form, giving "0 records".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Describe(const Counts& c) {
  if (c.code != 0) return "unreadable: " + CodeInWords(c.code);
  std::string text = Plural(c.records, "record", "records") + ", " + std::to_string(c.deleted) + " deleted";
  // The header is mentioned only when it disagrees: 12 records with 2 deleted under a header
  // saying 10 read "12 records, 2 deleted (header counted 10)".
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

}  // namespace

int Reindex() {
  const InstallPlaces places = FindInstallPlaces();
  Needs needs;
  // The log's directory, the data directory and tables that open are all required, since the
  // tables are counted here before the library is started.
  needs.commonFiles = needs.dataDir = needs.tablesOpen = true;
  Problem problem = CheckInstallation(places, needs);
  if (!problem.ok()) return Error(problem.exitCode, "reindex: " + problem.message);

  engine::Options options;
  options.key = ConfiguredEncryptionKey(places);
  // Counting must leave the tables as they are, or the first count would itself alter what the run
  // finds.
  options.readOnly = true;
  // The run leaves log tables out, as the tune-up does.
  std::vector<TableView> tables;
  for (const std::string& path : ClientTablePaths(places.dataDir))
    if (!IsLogTable(path)) tables.push_back({path, CountRecords(path, options), {}});

  const std::string startedAt = UtcTimeStamp();
  RunStatusScope status(places.LogPath(), "ReindexClientra", tables.size());
  PrepareProgress();
  InterruptScope interrupt;
  std::string error;
  std::unique_ptr<TaskLibrary> lib = TaskLibrary::Open(DefaultTaskLibraryPath(), &error);
  if (!lib) return Error(kExitNotInstallation, "reindex: " + error);
  const auto started = std::chrono::steady_clock::now();
  // Declared outside the block because the scope that gathers it ends there, while the report
  // below still needs it.
  RunActivity activity;
  {
    // Has to be in place before the export is called, and its result has to be taken before the
    // block closes.
    RunActivityScope told;
    try {
      lib->ReindexClientra();
    } catch (const std::exception& e) {
      return Error(kExitLibraryRaised, std::string("reindex: the task library raised: ") + e.what());
    }
    activity = told.Result();
  }
  // A failure can also be told through the activity without an exception, so returning normally
  // does not yet mean success.
  if (!activity.failure.empty()) return Error(kExitLibraryRaised, "reindex: " + activity.failure);
  // Measured before the library is closed and the tables are read again, so the time is that of
  // the run alone. The steady clock is not moved by changes to the system time.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The library is let go before the second count, so the tables are not read while it is still
  // held open here.
  lib.reset();

  for (TableView& t : tables) t.after = CountRecords(t.path, options);
  // Both counts need the key, so it is overwritten only after the last of them; from here on these
  // options can no longer open an encrypted table.
  std::fill(options.key.begin(), options.key.end(), '\0');

  long duplicates = 0, packed = 0;
  bool undone = false;
  std::vector<ItemOutcome> outcomes;
  for (const TableView& t : tables) {
    // What the library told of the table, never a guess from its files.
    ItemOutcome o = TableResultOutcome(t.path, activity);
    // When a failed table can be read and still holds a damaged record, naming that record
    // replaces the reason the library gave.
    if (o.outcome == "failed" && t.after.code == 0 && t.after.firstDamaged != 0)
      o.why = DamagedRecordText(t.after.firstDamaged);
    // An empty outcome means the library told nothing of this table, and only then do the two sets
    // of counts decide between changed and unchanged.
    if (o.outcome.empty()) {
      const bool same = t.before.code == t.after.code && t.before.records == t.after.records &&
                        t.before.deleted == t.after.deleted && t.before.headerCount == t.after.headerCount;
      o.outcome = same ? "unchanged" : "changed";
    }
    // One table left undone is enough to change the exit code of the whole run.
    undone = undone || LeavesWorkUndone(o.outcome);
    outcomes.push_back(o);
    // An unreadable table has counts of 0, which would look like records lost, so it stays out of
    // the totals, as do tables whose work was not completed. Their outcome is already listed.
    if (t.before.code != 0 || t.after.code != 0 || LeavesWorkUndone(o.outcome)) continue;
    // Live records that are gone were deleted as repeats; records already
    // marked deleted were packed away.
    const long live = long(t.before.records) - long(t.before.deleted);
    // For example, 100 records with 10 deleted before and 87 with none deleted after give 90 live
    // against 87 kept: 3 duplicates and 10 packed away. Signed values let the comparisons hold
    // when a count has grown.
    const long kept = long(t.after.records) - long(t.after.deleted);
    if (live > kept) duplicates += live - kept;
    if (t.before.deleted > t.after.deleted) packed += long(t.before.deleted) - long(t.after.deleted);
  }
  const bool reporting = ConfigFile(places.libraryDir).UsageReportingConfigured();
  const int interrupted = InterruptedExitCode(activity);
  // An interruption outranks work left undone, which outranks plain success.
  const int code = interrupted ? interrupted : undone ? kExitSkipped : kExitDone;
  ProgressResult(code, 0);
  Json list = Json::array();
  // The outcomes were added in one pass over the tables, one for each, so the same index serves
  // both lists.
  for (size_t i = 0; i < tables.size(); ++i) {
    Json row = {{"path", tables[i].path}, {"outcome", outcomes[i].outcome}};
    if (!outcomes[i].why.empty()) row["why"] = outcomes[i].why;
    row["before"] = CountsJson(tables[i].before);
    row["after"] = CountsJson(tables[i].after);
    list.push_back(row);
  }
  Json out{{"exitCode", code}, {"dataDir", places.dataDir}, {"tables", list},
           {"duplicatesDeleted", duplicates}, {"deletedPacked", packed}};
  AddRunActivityJson(activity, true, &out, reporting);
  AddInterruptedJson(activity, &out);
  out["seconds"] = seconds;
  // Recorded before either form is printed, with the same object the JSON output shows, so the
  // history does not depend on the output chosen.
  RecordRun(places.LogPath(), startedAt, "ReindexClientra", "reindex", out);
  if (JsonOutput()) {
    PrintJson(out);
    return code;
  }
  std::printf("data directory: %s\n", platform::WithTrailingSeparator(places.dataDir).c_str());
  // The name column is at least 14 wide and grows to the longest name, so the resize below only
  // pads and never cuts a name short.
  size_t width = 14;
  for (const TableView& t : tables) width = std::max(width, platform::FileNamePart(t.path).size());
  for (size_t i = 0; i < tables.size(); ++i) {
    const TableView& t = tables[i];
    std::string name = platform::FileNamePart(t.path);
    name.resize(width, ' ');
    std::string note;
    // A note is added only for outcomes that need attention; for the others the before and after
    // counts tell enough.
    if (LeavesWorkUndone(outcomes[i].outcome) || outcomes[i].outcome == "not in catalogue")
      note = "  (" + outcomes[i].outcome + (outcomes[i].why.empty() ? "" : ": " + outcomes[i].why) + ")";
    std::printf("  %s %s -> %s%s\n", name.c_str(), Describe(t.before).c_str(), Describe(t.after).c_str(),
                note.c_str());
  }
  std::fputs(RunActivityText(activity, true, reporting).c_str(), stdout);
  std::printf("%s; %s deleted; %s packed away; %.1f s\n", Plural(tables.size(), "table", "tables").c_str(),
              Plural(duplicates, "duplicate record", "duplicate records").c_str(),
              Plural(packed, "deleted record", "deleted records").c_str(), seconds);
  std::fputs(InterruptedText(activity).c_str(), stdout);
  return code;
}

}  // namespace tool
