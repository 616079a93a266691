// cvdbrx check: a read-only diagnosis of an installation, and a dry run of
// what a tune-up would do to it. Nothing is written: tables are opened for
// reading only and journals are read whole.
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/catalogue.h"
#include "engine/inspect.h"
#include "engine/xbase.h"
#include "platform/os/env.h"
#include "platform/os/path.h"
#include "platform/framework/window_backend.h"
#include "res/main_program.h"
#include "tools/command.h"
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

// A key as the unique tag compares it: byte for byte, trailing blanks aside.
std::string WithoutTrailingBlanks(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

struct TableCheck {
  std::string path;
  bool logTable = false;
  bool catalogued = false;
  int code = 0;
  engine::TableSummary summary;
  std::vector<std::string> missingTags, extraTags;
  // Repeated keys in the catalogue's unique tags: what a tune-up deletes.
  std::vector<std::pair<std::string, uint32_t>> repeats;
};

// The later records of each run of equal keys go, tag by tag, as the
// tune-up's duplicate scan deletes them (the first record of a run stays;
// keys compare without regard to case and trailing blanks).
void CountRepeats(ENGINE4* c, TableCheck* t, const TAG4DESC* tags) {
  TABLE4* table = d4open(c, t->path.c_str());
  if (!table) {
    c->errorCode = 0;
    return;
  }
  const long count = d4recCountDo2(table, 0);
  std::vector<bool> gone(size_t(count) + 1, false);
  for (long r = 1; r <= count; ++r)
    if (d4go(table, r) == 0 && d4deleted(table)) gone[size_t(r)] = true;
  for (const TAG4DESC* tag = tags; tag->name != nullptr; ++tag) {
    if (tag->unique != r4unique) continue;
    EXPR4* key = expr4parseLow(table, tag->expression, nullptr);
    c->errorCode = 0;
    if (!key) continue;
    std::set<std::string> seen;
    uint32_t repeats = 0;
    for (long r = 1; r <= count; ++r) {
      if (gone[size_t(r)] || d4go(table, r) != 0) continue;
      char* value = nullptr;
      const int length = expr4vary(key, &value);
      if (length < 0 || !value) {
        c->errorCode = 0;
        continue;
      }
      if (!seen.insert(WithoutTrailingBlanks(std::string(value, size_t(length)))).second) {
        gone[size_t(r)] = true;
        ++repeats;
      }
    }
    expr4free(key);
    if (repeats) t->repeats.push_back({tag->name, repeats});
  }
  d4close(table);
  c->errorCode = 0;
}

TableCheck CheckTable(ToolContext& ctx, const std::string& path) {
  TableCheck t;
  t.path = path;
  t.logTable = platform::ToLowerAscii(platform::FileNamePart(path)).find("cvlog") != std::string::npos;
  database::TableTags entry;
  t.catalogued = database::GetTableTags(path, &entry) == 0;
  t.code = engine::SummarizeTable(path, engine::OptionsOf(&ctx.c), &t.summary);
  if (t.code != 0 || t.logTable || !t.catalogued) return t;
  // A pending index is not read, so its tags are not known to be missing.
  if (t.summary.pendingIndex.empty()) {
    std::set<std::string> have, want;
    for (const auto& tag : t.summary.tags) have.insert(platform::ToLowerAscii(tag.name));
    for (const TAG4DESC* tag = entry.tags; tag->name != nullptr; ++tag) {
      want.insert(platform::ToLowerAscii(tag->name));
      if (!have.count(platform::ToLowerAscii(tag->name))) t.missingTags.push_back(tag->name);
    }
    for (const auto& tag : t.summary.tags)
      if (!want.count(platform::ToLowerAscii(tag.name))) t.extraTags.push_back(tag.name);
  }
  // A table with a damaged record is left alone: no record of it is deleted.
  if (t.summary.damagedCount == 0) CountRepeats(&ctx.c, &t, entry.tags);
  return t;
}

uint32_t FileRecords(const TableCheck& t) { return t.summary.storedRecordCount; }

Json Names(const std::vector<std::string>& names) {
  Json out = Json::array();
  for (const std::string& n : names) out.push_back(platform::AnsiToUtf8(n));
  return out;
}

std::string Join(const std::vector<std::string>& names) {
  std::string out;
// GCC 12 warns of an overlap that cannot happen in operator+ of a literal
// and a temporary std::string, once it is inlined (-O3; GCC bug 105651,
// https://gcc.gnu.org/bugzilla/show_bug.cgi?id=105651).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + platform::AnsiToUtf8(n);
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
  return out;
}

// Held by another program: a workstation of the suite, or a tune-up, keeps
// its journal open exclusively. The probe's own lock lasts only the open.
bool Held(const std::string& path) {
  std::unique_ptr<platform::File> f;
  platform::Status s = platform::DefaultEnv()->OpenFile(path, platform::kOpenRead | platform::kOpenExclusive, &f);
  if (f) f->Close();
  return s.kind() == platform::Status::kSharingViolation;
}

int RunCheck() {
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

  const std::optional<bool> mainProgram = MainProgramRunning(p);
  // Without a display the search sees no other program: it cannot tell.
  std::string unseen;
  const bool canLook = res::CanLookForMainProgram(&unseen);

  struct DirFound {
    const char* name;
    std::string path;
  } dirs[] = {{"commonFiles", p.commonFilesDir}, {"data", p.dataDir}, {"currYear", p.currYearDir}, {"save", p.saveDir}};

  std::vector<TableCheck> tables;
  Snapshot journals;
  if (!p.productFile.empty()) {
    ToolContext ctx(false);
    if (ctx.up)
      for (const std::string& path : ClientTablePaths(p.dataDir)) tables.push_back(CheckTable(ctx, path));
    InstallPlaces journalPlaces;
    journalPlaces.currYearDir = p.currYearDir;
    journals = TakeSnapshot(journalPlaces, std::string());
  }

  if (JsonOutput()) {
    Json j = {{"installation", p.hostDir}, {"productFile", p.productFile}, {"edition", p.edition},
              {"mainSettingsFile", p.mainSettingsFile}};
    Json d = Json::object();
    for (const DirFound& x : dirs)
      d[x.name] = {{"path", x.path}, {"found", !x.path.empty() && env->DirectoryExists(x.path)}};
    j["directories"] = d;
    j["configuration"] = {{"path", config.path()}, {"found", config.present()}, {"problem", config.problem()}};
    j["key"] = {{"configured", keyConfigured}, {"usable", keyProblem.empty()}, {"problem", keyProblem}};
    j["usageReportingConfigured"] = usageReporting;
    j["mainProgramRunning"] = mainProgram && canLook ? Json(*mainProgram) : Json(nullptr);
    j["mainProgramCannotTell"] = canLook ? Json(nullptr) : Json(unseen);
    j["ready"] = problem.ok();
    if (!problem.ok()) j["problem"] = problem.message;
    Json list = Json::array();
    for (const TableCheck& t : tables) {
      Json row = {{"path", t.path}, {"code", t.code}, {"logTable", t.logTable}, {"catalogued", t.catalogued}};
      if (t.code == 0) {
        row["records"] = t.summary.recordCount;
        row["headerCount"] = t.summary.header.recordCount;
        row["fileRecords"] = FileRecords(t);
        row["deleted"] = t.summary.deletedCount;
        row["damagedRecords"] = t.summary.damagedCount;
        row["firstDamagedRecord"] = t.summary.firstDamagedRecord ? Json(t.summary.firstDamagedRecord) : Json(nullptr);
        row["encrypted"] = t.summary.encrypted;
        Json tags = Json::array();
        for (const auto& tag : t.summary.tags) tags.push_back(platform::AnsiToUtf8(tag.name));
        row["tags"] = tags;
        row["missingTags"] = Names(t.missingTags);
        row["extraTags"] = Names(t.extraTags);
        Json repeats = Json::object();
        for (const auto& r : t.repeats) repeats[platform::AnsiToUtf8(r.first)] = r.second;
        row["repeatedKeys"] = repeats;
        row["indexPending"] = t.summary.pendingIndex.empty() ? Json(nullptr) : Json(t.summary.pendingIndex);
        row["indexMissing"] = t.summary.productionFlag && t.summary.indexPath.empty();
      } else {
        row["error"] = CodeInWords(t.code);
      }
      list.push_back(row);
    }
    j["tables"] = list;
    Json jl = Json::array();
    for (size_t i = 0; i < journals.journalPaths.size(); ++i) {
      const JournalState& s = journals.journals[i];
      Json row = {{"path", journals.journalPaths[i]}, {"bytes", s.bytes}, {"entries", s.entries},
                  {"damaged", s.skipped}};
      row["counter"] = s.hasCounter ? Json(s.counter) : Json(nullptr);
      row["held"] = Held(journals.journalPaths[i]);
      jl.push_back(row);
    }
    j["journals"] = jl;
    j["rescuePending"] = journals.rescueCopies;
    PrintJson(j);
  } else {
    std::printf("installation:      %s\n", p.hostDir.c_str());
    std::printf("product file:      %s\n", p.productFile.empty() ? "missing" : p.productFile.c_str());
    std::printf("edition:           %s\n", p.edition.empty() ? "-" : p.edition.c_str());
    std::printf("main settings:     %s\n", p.mainSettingsFile.empty() ? "-" : p.mainSettingsFile.c_str());
    for (const DirFound& x : dirs)
      std::printf("  %-16s %s%s\n", (std::string(x.name) + ":").c_str(), x.path.empty() ? "-" : x.path.c_str(),
                  x.path.empty() ? "" : env->DirectoryExists(x.path) ? "" : "  (missing)");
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
    std::printf("ready for a run:   %s\n\n", problem.ok() ? "yes" : problem.message.c_str());
    std::printf("tables:\n");
    for (const TableCheck& t : tables) {
      const std::string name = platform::FileNamePart(t.path);
      if (t.code != 0) {
        std::printf("  %-14s unreadable: %s\n", name.c_str(), CodeInWords(t.code).c_str());
        continue;
      }
      std::string note = t.logTable ? "log table, left alone" : !t.catalogued ? "not in the catalogue, left alone" : "";
      std::printf("  %-14s %u records, %u deleted%s%s\n", name.c_str(), t.summary.recordCount, t.summary.deletedCount,
                  note.empty() ? "" : "; ", note.c_str());
      if (!t.summary.pendingIndex.empty())
        std::printf("  %14s index pending: a pack's new index, %s, waits to replace %s; read-only opens use "
                    "neither until a tune-up puts it in place\n",
                    "", platform::FileNamePart(t.summary.pendingIndex).c_str(),
                    platform::FileNamePart(t.summary.indexPath).c_str());
      if (t.summary.productionFlag && t.summary.indexPath.empty())
        std::printf("  %14s the header flags a production index with no index file there: a tune-up rebuilds "
                    "it\n", "");
      if (t.summary.damagedCount != 0) {
        // What a tune-up would do to it otherwise is beside the point.
        std::printf("  %14s %s (damaged records: %u)\n", "", DamagedRecordText(t.summary.firstDamagedRecord).c_str(),
                    t.summary.damagedCount);
        continue;
      }
      if (t.summary.header.recordCount != FileRecords(t))
        std::printf("  %14s header says %u records, the file holds %u: a tune-up repairs it\n", "",
                    t.summary.header.recordCount, FileRecords(t));
      if (!t.missingTags.empty())
        std::printf("  %14s tags missing against the catalogue: %s\n", "", Join(t.missingTags).c_str());
      if (!t.extraTags.empty())
        std::printf("  %14s tags not in the catalogue (a rebuild drops them): %s\n", "", Join(t.extraTags).c_str());
      for (const auto& r : t.repeats)
        std::printf("  %14s %u records repeat a key of unique tag %s: a tune-up deletes them\n", "", r.second,
                    platform::AnsiToUtf8(r.first).c_str());
    }
    std::printf("\njournals:\n");
    for (size_t i = 0; i < journals.journalPaths.size(); ++i) {
      const JournalState& s = journals.journals[i];
      std::printf("  %-16s %7llu bytes, %5u entries, %u damaged, counter %s%s\n",
                  platform::FileNamePart(journals.journalPaths[i]).c_str(), (unsigned long long)s.bytes, s.entries,
                  s.skipped, s.hasCounter ? std::to_string(s.counter).c_str() : "none",
                  Held(journals.journalPaths[i]) ? ", held by another program" : "");
    }
    for (const std::string& r : journals.rescueCopies) std::printf("  rescue copy pending: %s\n", r.c_str());
  }
  return problem.ok() ? kExitDone : problem.exitCode;
}

CommandRegistrar check({
    "check",
    "support",
    "",
    "diagnose an installation read-only: what a tune-up would do",
    "A read-only diagnosis and dry run: the edition and the files and "
    "directories found, whether cvdbrx.conf is used or refused (another "
    "user's, or writable by others), whether the encryption key is "
    "configured and opens the tables, whether usage reporting is configured, whether the suite's "
    "main program is running (a tune-up then updates nothing); per client table "
    "whether the catalogue knows it, its tags against the catalogue, the "
    "header's record count against the file, the deleted records, the "
    "damaged records (a deletion flag neither blank nor *: a tune-up leaves "
    "such a table alone), the records a tune-up would delete for repeating "
    "a key of a unique tag, and a pack's new index still waiting to be put "
    "in place; per "
    "journal its size, entries, counter and damaged stretches, and the rescue "
    "copies pending. Changes no byte of the installation. Exits 0 when a run "
    "could start, 3 when not (the reason is printed).",
    nullptr,
    RunCheck,
});

}  // namespace
}  // namespace tool
