// cvdbrx check: a read-only diagnosis of an installation, and a dry run of
// what a tune-up started now would do to it, step by step in the run's
// order: journals, the tune-up log, the main program, every table, the
// users file, the temporary files and the common table. Nothing is written:
// tables are opened for reading only, journals are read whole, and a probe
// for another program's hold lasts only its own open.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/catalogue.h"
#include "database/table_maintenance.h"
#include "engine/errors.h"
#include "engine/inspect.h"
#include "engine/xbase.h"
#include "journal/journal_forecast.h"
#include "journal/journal_format.h"
#include "platform/os/env.h"
#include "platform/os/path.h"
#include "platform/framework/window_backend.h"
#include "res/main_program.h"
#include "tools/command.h"
#include "tools/commands.h"
#include "tools/config_file.h"
#include "tools/engine_context.h"
#include "tools/installation_check.h"
#include "tools/tuneup_host.h"

namespace tool {
namespace {

// The suite's main program, looked for as the tune-up looks before it
// starts: the product file's edition names the title. Unset for an edition
// the library does not know, which the tune-up never finds running.
std::optional<bool> MainProgramRunning(const InstallPlaces& p) {
  res::Product product;
  if (platform::EqualsNoCase(p.edition, "Corvantis")) product = res::Product::kCorvantis;
  else if (platform::EqualsNoCase(p.edition, "Quessa")) product = res::Product::kQuessa;
  else if (platform::EqualsNoCase(p.edition, "Tandry")) product = res::Product::kTandry;
  else return std::nullopt;
  return res::FindMainProgramWindow(product) != nullptr;
}

// Held by another program: a workstation of the suite, or a tune-up, keeps
// the file open exclusively. The probe's own lock lasts only the open.
bool Held(const std::string& path) {
  std::unique_ptr<platform::File> f;
  platform::Status s = platform::DefaultEnv()->OpenFile(path, platform::kOpenRead | platform::kOpenExclusive, &f);
  if (f) f->Close();
  return s.kind() == platform::Status::kSharingViolation;
}

std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The library's scans leave out every path under the suite's log
// directories (its marker, "CVLOG", anywhere in the path).
bool UnderLogMarker(const std::string& path) { return platform::ToLowerAscii(path).find("cvlog") != std::string::npos; }

bool IsLogTableName(const std::string& path) {
  return platform::ToLowerAscii(platform::FileNamePart(path)).find("cvlog") != std::string::npos;
}

// What the run's scan lists (CollectFiles): entries matching the pattern,
// directories too, in the directory's own order.
struct Listed {
  std::string path;
  bool isDirectory = false;
  bool isRegular = false;
};
std::vector<Listed> ListLikeTheRun(const std::string& dir, const char* pattern) {
  std::vector<Listed> out;
  std::vector<platform::DirEntry> entries;
  if (dir.empty() || !platform::DefaultEnv()->ListDirectory(dir, &entries).ok()) return out;
  for (const platform::DirEntry& e : entries) {
    if (e.name == "." || e.name == ".." || !platform::WildcardMatch(pattern, e.name)) continue;
    out.push_back({platform::WithTrailingSeparator(dir) + e.name, e.isDirectory, e.isRegular});
  }
  return out;
}

std::vector<std::string> SortedUpper(std::vector<std::string> names) {
  for (std::string& n : names) n = platform::ToUpperAscii(n);
  std::sort(names.begin(), names.end());
  return names;
}

struct TableCheck {
  std::string path;
  bool directory = false;  // a directory the scan lists: the run fails it
  bool treated = true;     // the run lists it (not under the log marker)
  bool reached = true;     // the run gets as far as the tables
  database::TableForecast f;
  std::vector<std::string> catalogueTags, missingTags, extraTags;
  // The run's words for it: changed, unchanged, failed, log table, not in catalogue.
  std::string outcome;
  std::string why;
  bool fails = false;  // the library counts it as a table it could not treat
  uint32_t deletes() const { return outcome == "changed" ? f.deleted + f.repeatsTotal : 0; }
};

TableCheck CheckTable(const Listed& listed, const engine::Options& options) {
  TableCheck t;
  t.path = listed.path;
  t.treated = !UnderLogMarker(listed.path);
  if (listed.isDirectory) {
    t.directory = true;
    t.fails = t.treated;
    t.outcome = t.treated ? "failed" : "unchanged";
    t.why = "a directory, not a table";
    return t;
  }
  t.f = database::ForecastMaintenance(listed.path, options);
  database::TableTags entry;
  if (database::GetTableTags(listed.path, &entry) == 0)
    for (const TAG4DESC* tag = entry.tags; tag->name != nullptr; ++tag) t.catalogueTags.push_back(tag->name);
  // Tags against the catalogue, from an index that reads as whole.
  if (t.f.catalogued && t.f.indexCode == 0) {
    std::set<std::string> have, want;
    for (const std::string& tag : t.f.indexTags) have.insert(platform::ToLowerAscii(tag));
    for (const std::string& tag : t.catalogueTags) {
      want.insert(platform::ToLowerAscii(tag));
      if (!have.count(platform::ToLowerAscii(tag))) t.missingTags.push_back(tag);
    }
    for (const std::string& tag : t.f.indexTags)
      if (!want.count(platform::ToLowerAscii(tag))) t.extraTags.push_back(tag);
  }
  if (!t.treated) {
    t.outcome = IsLogTableName(listed.path) ? "log table" : "unchanged";
    t.why = "under the log marker, never listed by a run";
    return t;
  }
  t.fails = t.f.code != 0;
  if (IsLogTableName(listed.path)) {
    t.outcome = "log table";
  } else if (!t.f.catalogued) {
    t.outcome = "not in catalogue";
  } else if (t.f.code != 0) {
    t.outcome = "failed";
    t.why = t.f.held ? "held by another program: a run waits a minute for it, then leaves it"
            : t.f.code == engine::kErrRecordDamaged ? DamagedRecordText(t.f.firstDamaged)
                                                    : CodeInWords(t.f.code);
  } else {
    const bool sameTags = t.f.indexCode == 0 && SortedUpper(t.f.indexTags) == SortedUpper(t.catalogueTags);
    t.outcome = t.f.headerWritten || t.f.deleted || t.f.repeatsTotal || !sameTags ? "changed" : "unchanged";
  }
  return t;
}

struct JournalCheck {
  std::string path;
  JournalState now;
  bool held = false;
  bool rescuePending = false;
  journal::JournalForecast f;
  bool foretold() const { return !held && !rescuePending && f.loaded; }
};

JournalCheck CheckJournal(const std::string& path, const JournalState& now, const std::vector<std::string>& rescues) {
  JournalCheck j;
  j.path = path;
  j.now = now;
  j.held = Held(path);
  for (const std::string& r : rescues)
    if (platform::EqualsNoCase(r, path + journal::kRescueSuffix)) j.rescuePending = true;
  std::string bytes;
  if (!j.held && !j.rescuePending && platform::ReadWholeFile(path, &bytes).ok()) j.f = journal::ForecastJournal(bytes);
  else j.f.loaded = false;
  return j;
}

// One "~$" file of a run's clean-up and what becomes of it. The first that
// cannot be removed ends the run with the file exception.
struct TempFile {
  std::string path;
  std::string fate;  // deleted, ends the run, not reached, left
  std::string why;
};

std::string RemovalProblem(const Listed& l) {
  platform::Env* env = platform::DefaultEnv();
  if (l.isDirectory) return "a directory of that name, whose removal is refused";
  if (!l.isRegular) return "a link or special file, which is not removed";
  bool readOnly = false;
  if (env->IsReadOnly(l.path, &readOnly).ok() && readOnly) return "read-only";
  if (Held(l.path)) return "held by another program";
  return std::string();
}

struct CommonTableCheck {
  std::string path;
  bool present = false;
  bool packed = false;
  std::string why;  // when not packed
  uint32_t records = 0, deleted = 0, recordsAfter = 0;
};

CommonTableCheck CheckCommonTable(const std::string& commonFilesDir, const engine::Options& options) {
  CommonTableCheck c;
  if (commonFilesDir.empty()) {
    c.why = "no common-files directory";
    return c;
  }
  platform::Env* env = platform::DefaultEnv();
  c.path = env->ResolvePath(platform::WithTrailingSeparator(commonFilesDir) + "eindb.dbf");
  c.present = env->FileExists(c.path);
  if (!c.present) {
    c.why = "not there";
    return c;
  }
  engine::TableSummary s;
  const int code = engine::SummarizeTable(c.path, options, &s).code();
  if (code != 0) {
    c.why = "it cannot be opened: " + CodeInWords(code);
    return c;
  }
  c.records = s.recordCount;
  c.deleted = s.deletedCount;
  if (Held(c.path)) {
    c.why = "held by another program";
  } else if (!s.indexPath.empty() && s.indexCode != 0 && s.indexCode != engine::kErrNoIndex) {
    c.why = "its index cannot be opened: " + CodeInWords(s.indexCode);
  } else {
    c.packed = true;
    c.recordsAfter = s.recordCount - s.deletedCount;
  }
  return c;
}

// The whole forecast of a run started now.
struct Forecast {
  bool resetUsersAlways = false;  // foretold for a run given that flag
  bool tuneUpRunning = false;
  std::optional<bool> mainProgram;
  std::vector<TableCheck> tables;
  std::vector<JournalCheck> journals;
  std::vector<std::string> rescueCopies;
  int failures = 0, treated = 0;
  bool tablesReached = false;  // the run gets as far as the tables
  int32_t result = 1;          // DoTask's result
  bool usersReset = false;
  std::string usersWhy;
  bool usersLock = false;
  std::vector<TempFile> temps;
  bool endsAtTempFile = false;
  CommonTableCheck common;
  bool commonPacked = false;
  int exitCode = kExitDone;
  std::string verdict;
};

void ForetellCommonFiles(const InstallPlaces& p, const engine::Options& options, Forecast* fc) {
  platform::Env* env = platform::DefaultEnv();
  const std::string common = p.commonFilesDir.empty() ? std::string() : platform::WithTrailingSeparator(p.commonFilesDir);
  fc->usersLock = !common.empty() && env->FileExists(env->ResolvePath(common + "~users.lck"));
  if (!fc->tablesReached) {
    fc->usersWhy = "the run stops before the tables";
  } else if (common.empty()) {
    fc->usersWhy = "no common-files directory";
  } else if (fc->failures != 0 && !fc->resetUsersAlways) {
    fc->usersWhy = Count(uint64_t(fc->failures), "table", "tables") +
                   " would not be treated (run --reset-users-always resets it anyway)";
  } else {
    bool readOnly = false;
    const std::string users = env->ResolvePath(common + "users.net");
    if (env->FileExists(users) && env->IsReadOnly(users, &readOnly).ok() && readOnly) {
      // The lock file goes all the same.
      fc->usersWhy = "users.net is read-only, and the reset passes over it";
    } else {
      fc->usersReset = true;
    }
  }

  // Temporary files go only when some table was treated; the save
  // directory's first, then the common files'.
  for (const std::string& dir : {p.saveDir, p.commonFilesDir}) {
    if (dir.empty()) continue;
    for (const Listed& l : ListLikeTheRun(dir, "~$*.*")) {
      if (UnderLogMarker(l.path)) continue;
      TempFile t{l.path, "", ""};
      if (!fc->tablesReached || fc->result != 0) {
        t.fate = "left";
        t.why = fc->tablesReached ? "no table would be updated" : "the run stops before the tables";
      } else if (fc->endsAtTempFile) {
        t.fate = "not reached";
      } else {
        t.why = RemovalProblem(l);
        t.fate = t.why.empty() ? "deleted" : "ends the run";
        if (!t.why.empty()) fc->endsAtTempFile = true;
      }
      fc->temps.push_back(t);
    }
  }
  fc->common = CheckCommonTable(p.commonFilesDir, options);
  fc->commonPacked = fc->tablesReached && !fc->endsAtTempFile && fc->common.packed;
  if (fc->common.packed && !fc->commonPacked)
    fc->common.why = fc->endsAtTempFile ? "the run ends before it" : "the run stops before the tables";
}

bool LockRemoved(const Forecast& fc) {
  return fc.usersLock && fc.tablesReached && (fc.failures == 0 || fc.resetUsersAlways);
}

Forecast Foretell(const InstallPlaces& p, ToolContext& ctx, const Snapshot& journals, bool resetUsersAlways) {
  Forecast fc;
  fc.resetUsersAlways = resetUsersAlways;
  for (size_t i = 0; i < journals.journalPaths.size(); ++i)
    fc.journals.push_back(CheckJournal(journals.journalPaths[i], journals.journals[i], journals.rescueCopies));
  fc.rescueCopies = journals.rescueCopies;
  const std::string log = platform::DefaultEnv()->ResolvePath(p.LogPath());
  fc.tuneUpRunning = Held(log);
  fc.mainProgram = MainProgramRunning(p);
  const engine::Options options = engine::OptionsOf(&ctx.c);
  if (ctx.up)
    for (const Listed& l : ListLikeTheRun(p.dataDir, "*.DBF")) fc.tables.push_back(CheckTable(l, options));
  std::sort(fc.tables.begin(), fc.tables.end(), [](const TableCheck& a, const TableCheck& b) { return a.path < b.path; });
  for (const TableCheck& t : fc.tables) {
    if (!t.treated) continue;
    ++fc.treated;
    if (t.fails) ++fc.failures;
  }
  fc.tablesReached = !fc.tuneUpRunning && !(fc.mainProgram && *fc.mainProgram);
  if (!fc.tablesReached)
    for (TableCheck& t : fc.tables)
      if (t.outcome != "log table" && t.outcome != "not in catalogue") {
        t.outcome = "unchanged";
        t.why = "the run stops before the tables";
        t.reached = false;
      }
  fc.result = fc.tablesReached && fc.failures != fc.treated ? 0 : 1;
  ForetellCommonFiles(p, options, &fc);

  if (fc.tuneUpRunning) {
    fc.exitCode = kExitLibraryRaised;
    fc.verdict = "a run now would be refused: another tune-up is running (its log " + log + " is held)";
  } else if (fc.mainProgram && *fc.mainProgram) {
    fc.exitCode = kExitNothingUpdated;
    fc.verdict = "a run now would repair the journals and update no table: the suite's main program is running";
  } else if (fc.result != 0) {
    fc.exitCode = kExitNothingUpdated;
    fc.verdict = fc.treated == 0 ? "a run now would update no table: there is none"
                                 : "a run now would update no table: none of them could be treated";
  } else if (fc.endsAtTempFile) {
    fc.exitCode = kExitLibraryRaised;
    for (const TempFile& t : fc.temps)
      if (t.fate == "ends the run")
        fc.verdict = "a run now would stop at " + t.path + " (" + t.why +
                     "): the temporary files after it and the common table's pack would not be done";
  } else {
    int failed = 0;
    for (const TableCheck& t : fc.tables)
      if (t.outcome == "failed") ++failed;
    fc.verdict = failed == 0 ? "a run now would do its work"
                             : "a run now would do its work, but " + Count(uint64_t(failed), "table", "tables") +
                                   " would fail (see above)";
  }
  return fc;
}

struct Totals {
  uint64_t deletedRecords = 0, repeatedRecords = 0, tablesWithDeletions = 0, headersRepaired = 0, changed = 0,
           failed = 0, journalsRewritten = 0, journalBytesBefore = 0, journalBytesAfter = 0, tempFilesDeleted = 0,
           commonTableDropped = 0;
};

Totals TotalsOf(const Forecast& fc) {
  Totals t;
  for (const TableCheck& c : fc.tables) {
    if (!fc.tablesReached) break;
    if (c.outcome == "failed") ++t.failed;
    if (c.treated && c.f.headerWritten) ++t.headersRepaired;
    if (c.outcome != "changed") continue;
    ++t.changed;
    t.deletedRecords += c.f.deleted;
    t.repeatedRecords += c.f.repeatsTotal;
    if (c.deletes()) ++t.tablesWithDeletions;
  }
  for (const JournalCheck& j : fc.journals) {
    t.journalBytesBefore += j.now.bytes;
    const bool rewritten = j.foretold() && j.f.rewritten;
    t.journalBytesAfter += rewritten ? j.f.bytes : j.now.bytes;
    if (rewritten) ++t.journalsRewritten;
  }
  for (const TempFile& f : fc.temps)
    if (f.fate == "deleted") ++t.tempFilesDeleted;
  if (fc.commonPacked) t.commonTableDropped = fc.common.deleted;
  return t;
}

std::string TotalsText(const Forecast& fc, const Totals& t) {
  std::string s = "a run now would ";
  if (fc.tablesReached) {
    s += "delete " + Count(t.deletedRecords + t.repeatedRecords, "record", "records") + " in " +
         Count(t.tablesWithDeletions, "table", "tables") + " (" + std::to_string(t.deletedRecords) +
         " marked deleted, " + std::to_string(t.repeatedRecords) + " repeating a unique key), change " +
         Count(t.changed, "table", "tables") + ", repair " + Count(t.headersRepaired, "header", "headers") + ", ";
    if (t.failed) s += "fail " + Count(t.failed, "table", "tables") + ", ";
  } else {
    s += "update no table, ";
  }
  s += "rewrite " + Count(t.journalsRewritten, "journal", "journals") + " (" + std::to_string(t.journalBytesBefore) +
       " -> about " + std::to_string(t.journalBytesAfter) + " bytes in all), delete " +
       Count(t.tempFilesDeleted, "temporary file", "temporary files") + ", " +
       (fc.usersReset ? "reset the users file" : "leave the users file") + ", " +
       (fc.commonPacked ? "pack the common table (" + Count(t.commonTableDropped, "record", "records") + " dropped)"
                        : "not pack the common table");
  return s;
}

Json Names(const std::vector<std::string>& names) {
  Json out = Json::array();
  for (const std::string& n : names) out.push_back(platform::AnsiToUtf8(n));
  return out;
}

std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ",";
    out += platform::AnsiToUtf8(n);
  }
  return out;
}

Json TableJson(const TableCheck& t) {
  const database::TableForecast& f = t.f;
  Json row = {{"path", t.path}, {"code", f.readCode}};
  if (f.readCode != 0) row["error"] = CodeInWords(f.readCode);
  row["logTable"] = IsLogTableName(t.path);
  row["catalogued"] = f.catalogued;
  row["listed"] = t.treated;
  row["held"] = f.held;
  row["headerCount"] = f.header.stored;
  row["fileRecords"] = f.header.read ? Json(f.header.expected) : Json(nullptr);
  row["records"] = f.records;
  row["deleted"] = f.deleted;
  row["damagedRecords"] = f.damaged;
  row["firstDamagedRecord"] = f.firstDamaged ? Json(f.firstDamaged) : Json(nullptr);
  row["encrypted"] = f.encrypted;
  row["tags"] = Names(f.indexTags);
  row["missingTags"] = Names(t.missingTags);
  row["extraTags"] = Names(t.extraTags);
  Json repeats = Json::object();
  for (const auto& r : f.repeats) repeats[platform::AnsiToUtf8(r.first)] = r.second;
  row["repeatedKeys"] = repeats;
  row["indexPending"] = f.pendingIndex.empty() ? Json(nullptr) : Json(f.pendingIndex);
  row["indexMissing"] = f.indexFlaggedMissing;
  const bool damagedIndex = f.indexCode != 0 && f.indexCode != engine::kErrIndexPending;
  row["indexDamaged"] = damagedIndex ? Json(f.indexMessage) : Json(nullptr);
  Json run = {{"outcome", t.outcome}};
  if (!t.why.empty()) run["why"] = t.why;
  run["code"] = f.code;
  if (f.code != 0 && !f.message.empty()) run["message"] = f.message;
  run["headerRepaired"] = t.reached && t.treated && f.headerWritten;
  if (t.reached && (t.outcome == "changed" || t.outcome == "unchanged")) {
    run["recordsDeleted"] = f.deleted + f.repeatsTotal;
    run["records"] = f.recordsAfter;
    run["tags"] = Names(t.catalogueTags);
  }
  row["run"] = run;
  return row;
}

Json ForecastJson(const Forecast& fc, const Totals& totals) {
  Json j;
  j["tuneUpRunning"] = fc.tuneUpRunning;
  Json tables = Json::array();
  for (const TableCheck& t : fc.tables) tables.push_back(TableJson(t));
  j["tables"] = tables;
  Json journals = Json::array();
  for (const JournalCheck& c : fc.journals) {
    Json row = {{"path", c.path}, {"bytes", c.now.bytes}, {"entries", c.now.entries}, {"damaged", c.now.skipped}};
    row["counter"] = c.now.hasCounter ? Json(c.now.counter) : Json(nullptr);
    row["held"] = c.held;
    row["rescuePending"] = c.rescuePending;
    if (c.foretold())
      row["run"] = {{"rewritten", c.f.rewritten}, {"merged", c.f.merged}, {"entries", c.f.entries},
                    {"bytes", c.f.bytes}};
    else
      row["run"] = nullptr;
    journals.push_back(row);
  }
  j["journals"] = journals;
  j["rescuePending"] = fc.rescueCopies;
  Json temps = Json::array();
  for (const TempFile& t : fc.temps) {
    Json row = {{"path", t.path}, {"fate", t.fate}};
    if (!t.why.empty()) row["why"] = t.why;
    temps.push_back(row);
  }
  Json users = {{"reset", fc.usersReset}};
  if (!fc.usersReset) users["why"] = fc.usersWhy;
  Json common = {{"path", fc.common.path}, {"present", fc.common.present}, {"packed", fc.commonPacked}};
  if (!fc.commonPacked) common["why"] = fc.common.why;
  if (fc.common.present && (fc.common.packed || fc.common.records)) {
    common["records"] = fc.common.records;
    common["deleted"] = fc.common.deleted;
    if (fc.commonPacked) common["recordsAfter"] = fc.common.recordsAfter;
  }
  j["commonFiles"] = {{"tempFiles", temps},
                      {"usersFile", users},
                      {"usersLock", {{"present", fc.usersLock}, {"removed", LockRemoved(fc)}}},
                      {"commonTable", common}};
  j["totals"] = {{"recordsDeleted", totals.deletedRecords + totals.repeatedRecords},
                 {"tablesWithDeletions", totals.tablesWithDeletions},
                 {"deletedRecords", totals.deletedRecords},
                 {"repeatedRecords", totals.repeatedRecords},
                 {"tablesChanged", totals.changed},
                 {"headersRepaired", totals.headersRepaired},
                 {"tablesFailing", totals.failed},
                 {"journalsRewritten", totals.journalsRewritten},
                 {"journalBytesBefore", totals.journalBytesBefore},
                 {"journalBytesAfter", totals.journalBytesAfter},
                 {"tempFilesDeleted", totals.tempFilesDeleted},
                 {"usersFileReset", fc.usersReset},
                 {"commonTablePacked", fc.commonPacked},
                 {"commonTableRecordsDropped", totals.commonTableDropped}};
  j["result"] = fc.result;
  j["verdict"] = fc.verdict;
  return j;
}

void PrintTable(const TableCheck& t) {
  const database::TableForecast& f = t.f;
  const std::string name = platform::FileNamePart(t.path);
  const char* pad = "";
  if (t.directory) {
    std::printf("  %-14s %s%s\n", name.c_str(), t.why.c_str(), t.fails ? ": a run counts it as not treated" : "");
    return;
  }
  if (f.readCode != 0) {
    std::printf("  %-14s unreadable: %s%s\n", name.c_str(), CodeInWords(f.readCode).c_str(),
                t.outcome == "failed" ? ": a run would fail it" : "");
    return;
  }
  std::string note = t.outcome == "log table"          ? "log table, left alone"
                     : t.outcome == "not in catalogue" ? "not in the catalogue, left alone"
                                                       : "";
  std::printf("  %-14s %s, %u deleted%s%s\n", name.c_str(), Count(f.records, "record", "records").c_str(), f.deleted,
              note.empty() ? "" : "; ", note.c_str());
  if (t.treated && f.header.read && f.header.stored != f.header.expected)
    std::printf("  %14s header says %u, the file holds %u: %s\n", pad, f.header.stored, f.header.expected,
                f.headerWritten ? "a tune-up repairs it" : "left as it is");
  if (!f.pendingIndex.empty())
    std::printf("  %14s index pending: a pack's new index, %s, waits to replace %s; read-only opens use "
                "neither until a tune-up puts it in place\n",
                pad, platform::FileNamePart(f.pendingIndex).c_str(),
                platform::FileNamePart(database::IndexPathOf(t.path)).c_str());
  if (f.indexCode != 0 && f.indexCode != engine::kErrIndexPending)
    std::printf("  %14s index damaged: a tune-up rebuilds it (%s)\n", pad, platform::AnsiToUtf8(f.indexMessage).c_str());
  if (f.indexFlaggedMissing)
    std::printf("  %14s the header flags a production index with no index file there: a tune-up rebuilds it\n", pad);
  if (t.outcome == "failed") {
    std::printf("  %14s a run would fail it: %s\n", pad, t.why.c_str());
    return;
  }
  if (t.outcome == "log table" || t.outcome == "not in catalogue") return;
  if (!f.indexPresent && f.catalogued) std::printf("  %14s no index: a tune-up builds it\n", pad);
  if (!t.missingTags.empty())
    std::printf("  %14s tags missing against the catalogue: %s\n", pad, Join(t.missingTags).c_str());
  if (!t.extraTags.empty())
    std::printf("  %14s tags not in the catalogue (a rebuild drops them): %s\n", pad, Join(t.extraTags).c_str());
  for (const auto& r : f.repeats)
    std::printf("  %14s %s repeat a key of unique tag %s: a tune-up deletes them\n", pad,
                Count(r.second, "record", "records").c_str(), platform::AnsiToUtf8(r.first).c_str());
  if (t.outcome == "changed")
    std::printf("  %14s a run leaves %s\n", pad, Count(f.recordsAfter, "record", "records").c_str());
}

void PrintForecast(const Forecast& fc, const Totals& totals) {
  std::printf("tune-up running:   %s\n", fc.tuneUpRunning ? "yes: a run now would be refused" : "no");
  std::printf("\ntables:\n");
  for (const TableCheck& t : fc.tables) PrintTable(t);
  std::printf("\njournals:\n");
  for (const JournalCheck& j : fc.journals) {
    std::printf("  %-16s %7llu bytes, %5u entries, %u damaged, counter %s", platform::FileNamePart(j.path).c_str(),
                (unsigned long long)j.now.bytes, j.now.entries, j.now.skipped,
                j.now.hasCounter ? std::to_string(j.now.counter).c_str() : "none");
    if (j.held) std::printf(", held by another program: a run waits for it, then leaves it as it is\n");
    else if (j.rescuePending) std::printf("; its rescue copy is put back first, so what follows is not foretold\n");
    else if (!j.f.loaded) std::printf("; too large for a load, left as it is\n");
    else if (!j.f.rewritten) std::printf("; left as it is\n");
    else
      std::printf(" -> %s%s, about %llu bytes\n", j.f.merged ? "rows under two keys merged, " : "",
                  Count(j.f.entries, "entry", "entries").c_str(), (unsigned long long)j.f.bytes);
  }
  for (const std::string& r : fc.rescueCopies) std::printf("  rescue copy pending: %s\n", r.c_str());
  std::printf("\ncommon files:\n");
  std::printf("  users file:      %s\n", fc.usersReset ? "reset" : ("left as it is: " + fc.usersWhy).c_str());
  std::printf("  ~users.lck:      %s\n", !fc.usersLock ? "not there" : LockRemoved(fc) ? "removed" : "left");
  for (const TempFile& t : fc.temps)
    std::printf("  temporary file:  %s: %s%s%s\n", t.path.c_str(), t.fate.c_str(), t.why.empty() ? "" : ": ",
                t.why.c_str());
  if (fc.commonPacked)
    std::printf("  common table:    packed: %u records, %u deleted -> %s\n", fc.common.records, fc.common.deleted,
                Count(fc.common.recordsAfter, "record", "records").c_str());
  else
    std::printf("  common table:    not packed: %s\n", fc.common.why.c_str());
  std::printf("\ntotals:  %s\n", TotalsText(fc, totals).c_str());
  std::printf("verdict: %s\n", fc.verdict.c_str());
}

}  // namespace

int Check(const CheckOptions& o) {
  const InstallPlaces p = FindInstallPlaces();
  platform::Env* env = platform::DefaultEnv();
  Needs needs;
  needs.commonFiles = needs.dataDir = needs.tablesOpen = true;
  needs.currYearDir = !p.currYearDir.empty();
  const Problem problem = CheckInstallation(p, needs);

  const ConfigFile config(p.libraryDir);
  std::string key = config.EncryptionKey();
  const bool keyConfigured = !key.empty();
  const std::string keyProblem = KeySettingProblem(key);
  std::fill(key.begin(), key.end(), '\0');
  const bool usageReporting =
      !config.Setting("CVDBRX_QUICKBASE_REALM_HOST", "QuickBase", "RealmHost").empty() &&
      !config.Setting("CVDBRX_QUICKBASE_USAGE_TABLE_ID", "QuickBase", "UsageReportTableId").empty() &&
      !config.Setting("CVDBRX_QUICKBASE_APP_TOKEN", "QuickBase", "AppToken").empty();

  // Without a display the search sees no other program: it cannot tell.
  std::string unseen;
  const bool canLook = res::CanLookForMainProgram(&unseen);

  // Each with its setting as written and, where [Paths] maps it, the local
  // path it maps to.
  auto settingOf = [&p](const char* entry) -> const InstallPlaces::DirectorySetting* {
    for (const InstallPlaces::DirectorySetting& d : p.directorySettings)
      if (d.entry == entry) return &d;
    return nullptr;
  };
  struct DirFound {
    const char* name;
    std::string path;
    const InstallPlaces::DirectorySetting* setting;
  } dirs[] = {{"commonFiles", p.commonFilesDir, settingOf("[UninstallInfo] CommonFiles")},
              {"data", p.dataDir, settingOf("[UninstallInfo] ClientraDir")},
              {"currYear", p.currYearDir, settingOf("[GlobalOptions] CurrYearDirectory")},
              {"save", p.saveDir, settingOf("[Preferences] SaveDirectory")},
              {"dataDepot", p.dataDepot, settingOf("[Networking] DataDepot")}};

  // Only an installation a run would start on is foretold.
  std::optional<Forecast> fc;
  if (problem.ok()) {
    ToolContext ctx(false);
    InstallPlaces journalPlaces;
    journalPlaces.currYearDir = p.currYearDir;
    fc = Foretell(p, ctx, TakeSnapshot(journalPlaces, std::string()), o.resetUsersAlways);
  }
  const std::optional<bool> mainProgram = fc ? fc->mainProgram : MainProgramRunning(p);
  const Totals totals = fc ? TotalsOf(*fc) : Totals();
  const int exitCode = !problem.ok() ? problem.exitCode : fc->exitCode;
  const std::string error = !problem.ok() ? problem.message : exitCode != kExitDone ? fc->verdict : std::string();

  if (JsonOutput()) {
    Json j = {{"installation", p.hostDir}, {"productFile", p.productFile}, {"edition", p.edition},
              {"mainSettingsFile", p.mainSettingsFile}};
    Json d = Json::object();
    for (const DirFound& x : dirs) {
      d[x.name] = {{"path", x.path}, {"found", !x.path.empty() && env->DirectoryExists(x.path)}};
      if (x.setting) {
        d[x.name]["setting"] = x.setting->entry;
        d[x.name]["written"] = x.setting->written;
        d[x.name]["mappedBy"] = x.setting->mappedBy.empty() ? Json(nullptr) : Json(x.setting->mappedBy);
        if (!x.setting->error.empty()) d[x.name]["error"] = x.setting->error;
      }
    }
    j["directories"] = d;
    j["pathMappingProblems"] = p.mappingProblems;
    j["configuration"] = {{"path", config.path()}, {"found", config.present()}, {"problem", config.problem()}};
    j["key"] = {{"configured", keyConfigured}, {"usable", keyProblem.empty()}, {"problem", keyProblem}};
    j["usageReportingConfigured"] = usageReporting;
    j["mainProgramRunning"] = mainProgram && canLook ? Json(*mainProgram) : Json(nullptr);
    j["mainProgramCannotTell"] = canLook ? Json(nullptr) : Json(unseen);
    j["ready"] = problem.ok();
    if (!problem.ok()) j["problem"] = problem.message;
    if (fc) j.update(ForecastJson(*fc, totals));
    j["exitCode"] = exitCode;
    if (!error.empty()) j["error"] = error;
    PrintJson(j);
  } else {
    std::printf("installation:      %s\n", p.hostDir.c_str());
    std::printf("product file:      %s\n", p.productFile.empty() ? "missing" : p.productFile.c_str());
    std::printf("edition:           %s\n", p.edition.empty() ? "-" : p.edition.c_str());
    std::printf("main settings:     %s\n", p.mainSettingsFile.empty() ? "-" : p.mainSettingsFile.c_str());
    for (const DirFound& x : dirs) {
      const bool mapped = x.setting && !x.setting->mappedBy.empty();
      const bool failed = x.setting && !x.setting->error.empty();
      const std::string written = mapped || failed ? x.setting->written + (failed ? "" : " -> ") : std::string();
      std::printf("  %-16s %s%s%s\n", (std::string(x.name) + ":").c_str(), written.c_str(),
                  failed ? "" : x.path.empty() ? "-" : x.path.c_str(),
                  failed ? "  (maps to no local path)"
                  : x.path.empty() || env->DirectoryExists(x.path) ? ""
                                                                    : "  (missing)");
      if (failed) std::printf("  %16s %s\n", "", x.setting->error.c_str());
    }
    for (const std::string& m : p.mappingProblems) std::printf("  path mapping:    %s\n", m.c_str());
    std::printf("configuration:     %s%s\n", config.path().c_str(),
                !config.present() ? "  (missing)" : config.problem().empty() ? "" : "  (refused: see below)");
    std::printf("encryption key:    %s\n", !keyConfigured ? "not configured"
                                           : keyProblem.empty() ? "configured" : keyProblem.c_str());
    std::printf("usage reporting:   %s\n", usageReporting ? "configured" : "not configured");
    const std::string cannotTell = "cannot tell: " + unseen + " (a tune-up now goes on as if it were not running)";
    std::printf("main program:      %s\n", !mainProgram ? "not looked for (an edition the tune-up does not know)"
                                           : !canLook     ? cannotTell.c_str()
                                           : *mainProgram ? "running: a tune-up now would update nothing"
                                                          : "not running");
    std::printf("ready for a run:   %s\n", problem.ok() ? "yes" : problem.message.c_str());
    if (fc) PrintForecast(*fc, totals);
  }
  // The reason a run now would not do its work is an error as well.
  if (!error.empty()) std::fprintf(stderr, "cvdbrx: check: %s\n", error.c_str());
  return exitCode;
}

}  // namespace tool
