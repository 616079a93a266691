#include "tools/tuneup_report.h"

#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "database/catalogue.h"
#include "platform/os/path.h"
#include "platform/framework/window_backend.h"
#include "tools/installation_check.h"
#include "platform/framework/json_text.h"

namespace tool {
namespace {

std::string Tags(const std::vector<std::string>& tags) {
  std::string out;
  for (const std::string& t : tags) out += (out.empty() ? "" : ",") + t;
  return out.empty() ? "-" : out;
}

std::string TableCell(const TableState& t) {
  if (t.code != 0) return "unreadable (code " + std::to_string(t.code) + ")";
  char buf[128];
  if (t.damagedRecords == 0) std::snprintf(buf, sizeof buf, "%u records, %u deleted", t.records, t.deleted);
  else std::snprintf(buf, sizeof buf, "%u records, %u deleted, %u damaged", t.records, t.deleted, t.damagedRecords);
  return buf;
}

Json TableJson(const TableState& t) {
  Json tags = Json::array();
  for (const std::string& tag : t.tags) tags.push_back(platform::AnsiToUtf8(tag));
  return {{"code", t.code}, {"records", t.records}, {"deleted", t.deleted}, {"headerCount", t.headerCount},
          {"fileRecords", t.fileRecords}, {"damagedRecords", t.damagedRecords}, {"tags", tags}};
}

Json JournalJson(const JournalState& j) {
  return {{"present", j.present}, {"bytes", j.bytes}, {"entries", j.entries}, {"damaged", j.skipped}};
}

std::vector<std::string> Union(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::set<std::string> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  return std::vector<std::string>(all.begin(), all.end());
}

void Totals(const Snapshot& s, uint64_t* count, uint64_t* bytes) {
  *count = 0;
  *bytes = 0;
  for (const JournalState& j : s.journals) {
    if (!j.present) continue;
    ++*count;
    *bytes += j.bytes;
  }
}

// What the archive of removed records holds, and what the run added.
std::string ArchiveLine(const Snapshot::Archive& before, const Snapshot::Archive& after) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "\narchive:          %llu records in %u files, %llu bytes (%+lld records this run)\n",
                (unsigned long long)after.records, after.files, (unsigned long long)after.bytes,
                (long long)after.records - (long long)before.records);
  return buf;
}

Json ArchiveJson(const Snapshot::Archive& a) { return {{"files", a.files}, {"records", a.records}, {"bytes", a.bytes}}; }

// What became of one table in the run.
struct TableOutcome {
  std::string path;
  std::string outcome;  // changed, unchanged, failed, log table, not in catalogue
  std::string why;      // for a failure
  TableState before, after;
};

bool IsLogTable(const std::string& path) {
  return platform::ToLowerAscii(platform::FileNamePart(path)).find("cvlog") != std::string::npos;
}

std::vector<TableOutcome> TableOutcomes(const RunOutcome& o) {
  std::vector<TableOutcome> out;
  for (const std::string& path : Union(o.before.tablePaths, o.after.tablePaths)) {
    TableOutcome t{path, "", "", TableIn(o.before, path), TableIn(o.after, path)};
    database::TableTags entry;
    bool unableToOpen = false;
    for (const std::string& line : o.logEntry)
      if (line.find("Unable to open") != std::string::npos && line.find(path) != std::string::npos) unableToOpen = true;
    const bool same = t.before.code == t.after.code && t.before.records == t.after.records &&
                      t.before.fileRecords == t.after.fileRecords &&
                      t.before.deleted == t.after.deleted && t.before.tags == t.after.tags &&
                      t.before.headerCount == t.after.headerCount;
    if (IsLogTable(path)) {
      t.outcome = "log table";
    } else if (database::GetTableTags(path, &entry) == database::kUncatalogued) {
      t.outcome = "not in catalogue";
    } else if (t.after.code != 0) {
      t.outcome = "failed";
      t.why = CodeInWords(t.after.code);
    } else if (t.after.firstDamagedRecord != 0) {
      t.outcome = "failed";
      t.why = DamagedRecordText(t.after.firstDamagedRecord);
    } else if (unableToOpen) {
      t.outcome = "failed";
      t.why = "the tune-up could not open it";
    } else {
      t.outcome = same ? "unchanged" : "changed";
    }
    out.push_back(t);
  }
  return out;
}

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", s);
  return buf;
}

std::string JournalLines(const Snapshot& before, const Snapshot& after) {
  std::string out;
  char buf[512];
  for (const std::string& path : Union(before.journalPaths, after.journalPaths)) {
    JournalState b = JournalIn(before, path), a = JournalIn(after, path);
    std::snprintf(buf, sizeof buf, "  %-16s %7llu bytes, %5u entries, %u damaged -> %7llu bytes, %5u entries, %u damaged\n",
                  platform::FileNamePart(path).c_str(), (unsigned long long)b.bytes, b.entries, b.skipped,
                  (unsigned long long)a.bytes, a.entries, a.skipped);
    out += buf;
  }
  for (const std::string& r : after.rescueCopies)
    out += "  skipped: " + r + " is a rescue copy pending; the next load of its journal puts it back\n";
  return out;
}

Json JournalFilesJson(const Snapshot& before, const Snapshot& after) {
  Json files = Json::array();
  for (const std::string& path : Union(before.journalPaths, after.journalPaths))
    files.push_back({{"path", path}, {"before", JournalJson(JournalIn(before, path))},
                     {"after", JournalJson(JournalIn(after, path))}});
  return files;
}

// The log entry's detail lines that say a journal was left unmaintained
// (its rescue copy could not be saved, past the 20,000th, not a regular
// file): the run is done with journals skipped.
bool TellsOfASkippedJournal(const std::string& line) {
  return line.find("--Journal ") != std::string::npos || line.find("journals not maintained") != std::string::npos ||
         line.find("--Not a journal, left alone") != std::string::npos;
}

}  // namespace

int OutcomeExitCode(const RunOutcome& o) {
  if (o.raised) return kExitLibraryRaised;
  if (!o.ran) return kExitNotInstallation;
  if (o.result != 0) return kExitNothingUpdated;
  for (const TableOutcome& t : TableOutcomes(o))
    if (t.outcome == "failed") return kExitSkipped;
  if (!o.after.rescueCopies.empty()) return kExitSkipped;
  for (const std::string& line : o.logEntry)
    if (TellsOfASkippedJournal(line)) return kExitSkipped;
  return kExitDone;
}

std::string OutcomeText(const RunOutcome& o) {
  std::string out;
  char buf[512];
  if (!o.ran) out += "the tune-up did not finish: " + o.error + "\n";
  out += "installation:   " + o.places.hostDir + "\n";
  out += "client tables:  " + o.places.dataDir + "\n";
  out += "journals:       " + o.places.currYearDir + "\n";
  out += "log:            " + o.places.LogPath() + "\n\n";
  out += "log entry:\n";
  if (o.logEntry.empty()) out += "  (none)\n";
  for (const std::string& line : o.logEntry) out += "  " + platform::AnsiToUtf8(line) + "\n";

  out += "\ntables:\n";
  int changed = 0;
  const std::vector<TableOutcome> tables = TableOutcomes(o);
  for (const TableOutcome& t : tables) {
    if (t.outcome == "changed") ++changed;
    std::string note = t.outcome == "changed" ? "" : "  (" + t.outcome + (t.why.empty() ? "" : ": " + t.why) + ")";
    std::snprintf(buf, sizeof buf, "  %-14s %s -> %s%s\n", platform::FileNamePart(t.path).c_str(),
                  TableCell(t.before).c_str(), TableCell(t.after).c_str(), note.c_str());
    out += buf;
    if (t.before.code == 0 && t.before.headerCount != t.before.fileRecords)
      out += std::string(17, ' ') + "header said " + std::to_string(t.before.headerCount) + " records, the file held " +
             std::to_string(t.before.fileRecords) + "\n";
    if (t.before.tags != t.after.tags)
      out += std::string(17, ' ') + "tags " + Tags(t.before.tags) + " -> " + Tags(t.after.tags) + "\n";
  }

  out += "\njournals:\n" + JournalLines(o.before, o.after);
  out += "\ncommon files:\n";
  out += "  users file:      " + std::string(o.before.usersFile == o.after.usersFile ? "not reset" : "reset") + " (" +
         o.before.usersFile + " -> " + o.after.usersFile + ")\n";
  out += "  temporary files: " + std::to_string(o.before.tempFiles - std::min(o.before.tempFiles, o.after.tempFiles)) +
         " deleted, " + std::to_string(o.after.tempFiles) + " left\n";
  out += "  common table:    " + TableCell(o.before.commonTable) + " -> " + TableCell(o.after.commonTable) + "\n";
  out += ArchiveLine(o.before.archive, o.after.archive);
  out += "\n" + RunActivityText(o.activity, true);
  uint64_t bc, bb, ac, ab;
  Totals(o.before, &bc, &bb);
  Totals(o.after, &ac, &ab);
  std::snprintf(buf, sizeof buf,
                "\nresult %d: %d of %zu tables changed; journals %llu files, %llu bytes -> %llu files, %llu bytes; %s\n",
                o.result, changed, tables.size(), (unsigned long long)bc, (unsigned long long)bb,
                (unsigned long long)ac, (unsigned long long)ab, Seconds(o.seconds).c_str());
  out += buf;
  return out;
}

Json OutcomeJson(const RunOutcome& o) {
  Json j = {{"result", o.result}, {"exitCode", OutcomeExitCode(o)}};
  if (!o.ran) j["error"] = o.error;
  j["installation"] = {{"dir", o.places.hostDir},
                       {"edition", o.places.edition},
                       {"dataDir", o.places.dataDir},
                       {"commonFilesDir", o.places.commonFilesDir},
                       {"currYearDir", o.places.currYearDir},
                       {"log", o.places.LogPath()}};
  Json log = Json::array();
  for (const std::string& line : o.logEntry) log.push_back(platform::AnsiToUtf8(line));
  j["logEntry"] = log;
  Json tables = Json::array();
  for (const TableOutcome& t : TableOutcomes(o)) {
    Json row = {{"path", t.path}, {"outcome", t.outcome}};
    if (!t.why.empty()) row["why"] = t.why;
    row["before"] = TableJson(t.before);
    row["after"] = TableJson(t.after);
    tables.push_back(row);
  }
  j["tables"] = tables;
  uint64_t bc, bb, ac, ab;
  Totals(o.before, &bc, &bb);
  Totals(o.after, &ac, &ab);
  j["journals"] = {{"before", {{"count", bc}, {"bytes", bb}}},
                   {"after", {{"count", ac}, {"bytes", ab}}},
                   {"files", JournalFilesJson(o.before, o.after)},
                   {"rescuePending", o.after.rescueCopies}};
  j["commonFiles"] = {{"usersFileReset", o.before.usersFile != o.after.usersFile},
                      {"usersFile", {{"before", o.before.usersFile}, {"after", o.after.usersFile}}},
                      {"usersLockRemoved", o.before.usersLock && !o.after.usersLock},
                      {"tempFilesDeleted", o.before.tempFiles - std::min(o.before.tempFiles, o.after.tempFiles)},
                      {"commonTable", {{"before", TableJson(o.before.commonTable)}, {"after", TableJson(o.after.commonTable)}}}};
  j["archive"] = {{"before", ArchiveJson(o.before.archive)}, {"after", ArchiveJson(o.after.archive)}};
  AddRunActivityJson(o.activity, true, &j);
  j["seconds"] = o.seconds;
  return j;
}

std::string JournalRunText(const JournalRunOutcome& o) {
  std::string out = "journals under " + o.places.currYearDir + ":\n" + JournalLines(o.before, o.after);
  const std::string waits = RunActivityText(o.activity, false);
  if (!waits.empty()) out += "\n" + waits;
  out += "\n" + Seconds(o.seconds) + "\n";
  return out;
}

Json JournalRunJson(const std::string& command, const JournalRunOutcome& o) {
  Json j = {{"command", command}, {"exitCode", o.exitCode}};
  if (!o.error.empty()) j["error"] = o.error;
  j["currYearDir"] = o.places.currYearDir;
  j["files"] = JournalFilesJson(o.before, o.after);
  j["rescuePending"] = o.after.rescueCopies;
  AddRunActivityJson(o.activity, false, &j);
  j["seconds"] = o.seconds;
  return j;
}

}  // namespace tool
