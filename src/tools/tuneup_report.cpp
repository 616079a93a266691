#include "tools/tuneup_report.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "database/catalogue.h"
#include "engine/errors.h"
#include "platform/os/path.h"
#include "platform/framework/window_backend.h"
#include "tools/installation_check.h"
#include "platform/framework/json_text.h"

namespace tool {
namespace {

// "1 record", "2 records".
std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Tags(const std::vector<std::string>& tags) {
  std::string out;
  for (const std::string& t : tags) out += (out.empty() ? "" : ",") + t;
  return out.empty() ? "-" : out;
}

std::string TableCell(const TableState& t) {
  if (t.code != 0) return "unreadable (code " + std::to_string(t.code) + ")";
  std::string cell = Count(t.records, "record", "records") + ", " + std::to_string(t.deleted) + " deleted";
  if (t.damagedRecords != 0) cell += ", " + std::to_string(t.damagedRecords) + " damaged";
  return cell;
}

Json TableJson(const TableState& t) {
  Json tags = Json::array();
  for (const std::string& tag : t.tags) tags.push_back(platform::AnsiToUtf8(tag));
  return {{"code", t.code}, {"records", t.records}, {"deleted", t.deleted}, {"headerCount", t.headerCount},
          {"fileRecords", t.fileRecords}, {"damagedRecords", t.damagedRecords}, {"tags", tags},
          {"indexMissing", t.indexMissing}};
}

Json JournalJson(const JournalState& j) {
  Json out = {{"present", j.present}, {"bytes", j.bytes}, {"entries", j.entries}, {"damaged", j.skipped}};
  if (j.present && !j.readable) out["unreadable"] = j.unreadable;
  return out;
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

bool IsLogTable(const std::string& path) {
  return platform::ToLowerAscii(platform::FileNamePart(path)).find("cvlog") != std::string::npos;
}

// What became of one table in the run.
struct TableOutcome {
  std::string path;
  std::string outcome;
  std::string why;  // for a failure
  TableState before, after;
};

std::vector<TableOutcome> TableOutcomes(const RunOutcome& o) {
  std::vector<TableOutcome> out;
  for (const std::string& path : Union(o.before.tablePaths, o.after.tablePaths)) {
    TableOutcome t{path, "", "", TableIn(o.before, path), TableIn(o.after, path)};
    const ItemOutcome told = TableResultOutcome(path, o.activity);
    t.outcome = told.outcome;
    t.why = told.why;
    // A table the run left alone for a damaged record is named by it.
    if (t.outcome == "failed" && t.after.code == 0 && t.after.firstDamagedRecord != 0)
      t.why = DamagedRecordText(t.after.firstDamagedRecord);
    if (t.outcome.empty()) {
      const bool same = t.before.code == t.after.code && t.before.records == t.after.records &&
                        t.before.fileRecords == t.after.fileRecords && t.before.deleted == t.after.deleted &&
                        t.before.tags == t.after.tags && t.before.headerCount == t.after.headerCount;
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

// "result 0: 3 of 8 tables changed; journals 4 files, 9000 bytes -> ...; 1.2 s"
std::string ResultLine(const RunOutcome& o, const std::vector<TableOutcome>& tables) {
  int changed = 0;
  for (const TableOutcome& t : tables) changed += t.outcome == "changed";
  uint64_t bc, bb, ac, ab;
  Totals(o.before, &bc, &bb);
  Totals(o.after, &ac, &ab);
  char buf[512];
  std::snprintf(buf, sizeof buf, "result %d: %d of %s changed; journals %s, %llu bytes -> %s, %llu bytes; %s\n",
                o.result, changed, Count(tables.size(), "table", "tables").c_str(),
                Count(bc, "file", "files").c_str(), (unsigned long long)bb, Count(ac, "file", "files").c_str(),
                (unsigned long long)ab, Seconds(o.seconds).c_str());
  return buf;
}

std::string JournalCell(const JournalState& j) {
  char buf[160];
  if (j.present && !j.readable) {
    std::snprintf(buf, sizeof buf, "%7llu bytes, entries unknown (%s)", (unsigned long long)j.bytes,
                  j.unreadable.c_str());
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%7llu bytes, %5u %s, %u damaged", (unsigned long long)j.bytes, j.entries,
                j.entries == 1 ? "entry  " : "entries", j.skipped);
  return buf;
}

ItemOutcome JournalOutcome(const std::string& path, const JournalState& b, const JournalState& a,
                           const RunActivity& activity) {
  ItemOutcome o = JournalResultOutcome(path, activity);
  if (o.outcome.empty())
    o.outcome = b.present == a.present && b.bytes == a.bytes && b.entries == a.entries && b.skipped == a.skipped &&
                        b.counter == a.counter
                    ? "unchanged"
                    : "changed";
  return o;
}

// Whether the host's listing holds the journal the library named.
bool Listed(const Snapshot& before, const Snapshot& after, const std::string& path) {
  for (const Snapshot* s : {&before, &after})
    for (const std::string& p : s->journalPaths)
      if (platform::NormalizeSeparators(p) == platform::NormalizeSeparators(path)) return true;
  return false;
}

std::string JournalLines(const Snapshot& before, const Snapshot& after, const RunActivity& activity) {
  std::string out;
  for (const std::string& path : Union(before.journalPaths, after.journalPaths)) {
    JournalState b = JournalIn(before, path), a = JournalIn(after, path);
    const ItemOutcome o = JournalOutcome(path, b, a, activity);
    std::string name = platform::FileNamePart(path);
    if (name.size() < 16) name.resize(16, ' ');
    out += "  " + name + " " + JournalCell(b) + " -> " + JournalCell(a);
    if (LeavesWorkUndone(o.outcome)) out += "  (" + o.outcome + (o.why.empty() ? "" : ": " + o.why) + ")";
    out += "\n";
  }
  // Journals the library left out of its list (not a journal, past the most).
  for (const ItemResult& r : activity.journals) {
    if (Listed(before, after, r.path)) continue;
    out += "  " + platform::FileNamePart(r.path) + "  (" + r.outcome + ": " + r.message + ")\n";
  }
  for (const std::string& r : after.rescueCopies)
    out += "  skipped: " + r + " is a rescue copy pending; the next load of its journal puts it back\n";
  return out;
}

Json JournalFilesJson(const Snapshot& before, const Snapshot& after, const RunActivity& activity) {
  Json files = Json::array();
  for (const std::string& path : Union(before.journalPaths, after.journalPaths)) {
    const JournalState b = JournalIn(before, path), a = JournalIn(after, path);
    const ItemOutcome o = JournalOutcome(path, b, a, activity);
    Json row = {{"path", path}, {"outcome", o.outcome}};
    if (!o.why.empty()) row["why"] = o.why;
    row["before"] = JournalJson(b);
    row["after"] = JournalJson(a);
    files.push_back(row);
  }
  for (const ItemResult& r : activity.journals) {
    if (Listed(before, after, r.path)) continue;
    files.push_back({{"path", r.path}, {"outcome", r.outcome}, {"why", r.message}});
  }
  return files;
}

// Whether any journal's outcome leaves the run's work undone.
bool JournalsUndone(const Snapshot& before, const Snapshot& after, const RunActivity& activity) {
  if (!after.rescueCopies.empty()) return true;
  for (const ItemResult& r : activity.journals)
    if (LeavesWorkUndone(JournalResultOutcome(r.path, activity).outcome)) return true;
  return false;
}

}  // namespace

ItemOutcome TableResultOutcome(const std::string& path, const RunActivity& activity) {
  database::TableTags entry;
  if (IsLogTable(path)) return {"log table", ""};
  if (database::GetTableTags(path, &entry) == database::kUncatalogued) return {"not in catalogue", ""};
  const ItemResult* r = activity.TableResult(path);
  if (r == nullptr) return {"not treated", "the task library told nothing of it"};
  if (r->code == 0) return {};
  const std::string message = platform::AnsiToUtf8(r->message) + " (code " + std::to_string(r->code) + ")";
  const WaitRecord* w = activity.WaitsFor(path);
  if (r->code == engine::kErrLocked && w != nullptr)
    return {"held", "held by another program through every wait (" + WaitLoopsText(*w) + "): " + message};
  if (r->code == engine::kErrLocked) return {"held", message};
  return {"failed", message};
}

ItemOutcome JournalResultOutcome(const std::string& path, const RunActivity& activity) {
  const ItemResult* r = activity.JournalResult(path);
  if (r == nullptr || r->outcome == platform::kJournalDone) return {};
  std::string why = platform::AnsiToUtf8(r->message);
  const WaitRecord* w = activity.WaitsFor(path);
  if (r->outcome == platform::kJournalHeld && w != nullptr) why += " (" + WaitLoopsText(*w) + ")";
  return {r->outcome, why};
}

bool LeavesWorkUndone(const std::string& outcome) {
  return outcome == "held" || outcome == "failed" || outcome == "left alone" || outcome == "not treated";
}

int OutcomeExitCode(const RunOutcome& o) {
  if (o.raised || o.ended) return kExitLibraryRaised;
  if (!o.ran) return kExitNotInstallation;
  if (const int interrupted = InterruptedExitCode(o.activity)) return interrupted;
  if (o.result != 0) return kExitNothingUpdated;
  for (const TableOutcome& t : TableOutcomes(o))
    if (LeavesWorkUndone(t.outcome)) return kExitSkipped;
  if (JournalsUndone(o.before, o.after, o.activity)) return kExitSkipped;
  return kExitDone;
}

std::string OutcomeText(const RunOutcome& o) {
  std::string out;
  if (!o.ran || o.ended) out += "the tune-up did not finish: " + o.error + "\n";
  out += "installation:   " + o.places.hostDir + "\n";
  out += "client tables:  " + o.places.dataDir + "\n";
  out += "journals:       " + o.places.currYearDir + "\n";
  out += "log:            " + o.places.LogPath() + "\n\n";
  // What the files show now is the other run's work, not this one's.
  if (o.refused) return out + "refused: this run changed nothing, so no after-state is shown\n";
  out += "log entry:\n";
  if (o.logEntry.empty()) out += "  (none)\n";
  for (const std::string& line : o.logEntry) out += "  " + platform::AnsiToUtf8(line) + "\n";

  out += "\ntables:\n";
  const std::vector<TableOutcome> tables = TableOutcomes(o);
  size_t width = 14;
  for (const TableOutcome& t : tables) width = std::max(width, platform::FileNamePart(t.path).size());
  for (const TableOutcome& t : tables) {
    std::string note = t.outcome == "changed" ? "" : "  (" + t.outcome + (t.why.empty() ? "" : ": " + t.why) + ")";
    std::string name = platform::FileNamePart(t.path);
    name.resize(width, ' ');
    out += "  " + name + " " + TableCell(t.before) + " -> " + TableCell(t.after) + note + "\n";
    const std::string indent(width + 3, ' ');
    if (t.before.code == 0 && t.before.headerCount != t.before.fileRecords)
      out += indent + "header said " + Count(t.before.headerCount, "record", "records") + ", the file held " +
             std::to_string(t.before.fileRecords) + "\n";
    if (t.before.tags != t.after.tags)
      out += indent + "tags " + Tags(t.before.tags) + " -> " + Tags(t.after.tags) + "\n";
    if (t.before.code == 0 && t.before.indexMissing)
      out += indent + "the header flagged a production index with no index file there\n";
    if (t.after.code == 0 && t.after.indexMissing)
      out += indent + "the header flags a production index with no index file there: a tune-up "
                       "rebuilds it\n";
  }

  out += "\njournals:\n" + JournalLines(o.before, o.after, o.activity);
  out += "\ncommon files:\n";
  out += "  users file:      " + std::string(o.before.usersFile == o.after.usersFile ? "not reset" : "reset") + " (" +
         o.before.usersFile + " -> " + o.after.usersFile + ")\n";
  out += "  temporary files: " + std::to_string(o.before.tempFiles - std::min(o.before.tempFiles, o.after.tempFiles)) +
         " deleted, " + std::to_string(o.after.tempFiles) + " left\n";
  out += "  common table:    " + TableCell(o.before.commonTable) + " -> " + TableCell(o.after.commonTable) + "\n";
  out += ArchiveLine(o.before.archive, o.after.archive);
  out += "\n" + RunActivityText(o.activity, true);
  out += "\n" + ResultLine(o, tables);
  return out;
}

std::string QuietOutcomeText(const RunOutcome& o) {
  std::string out;
  if (!o.ran || o.ended) out += "the tune-up did not finish: " + o.error + "\n";
  if (o.refused) return out + "refused: this run changed nothing, so no after-state is shown\n";
  const std::vector<TableOutcome> tables = TableOutcomes(o);
  for (const TableOutcome& t : tables)
    if (LeavesWorkUndone(t.outcome))
      out += "table " + t.path + ": " + t.outcome + (t.why.empty() ? "" : ": " + t.why) + "\n";
  for (const std::string& path : Union(o.before.journalPaths, o.after.journalPaths)) {
    const ItemOutcome j = JournalOutcome(path, JournalIn(o.before, path), JournalIn(o.after, path), o.activity);
    if (LeavesWorkUndone(j.outcome))
      out += "journal " + path + ": " + j.outcome + (j.why.empty() ? "" : ": " + j.why) + "\n";
  }
  for (const ItemResult& r : o.activity.journals)
    if (!Listed(o.before, o.after, r.path)) out += "journal " + r.path + ": " + r.outcome + ": " + r.message + "\n";
  for (const std::string& r : o.after.rescueCopies)
    out += "skipped: " + r + " is a rescue copy pending; the next load of its journal puts it back\n";
  return out + ResultLine(o, tables);
}

Json OutcomeJson(const RunOutcome& o) {
  Json j = {{"result", o.result}, {"exitCode", OutcomeExitCode(o)}};
  if (!o.ran || o.ended) j["error"] = o.error;
  j["installation"] = {{"dir", o.places.hostDir},
                       {"edition", o.places.edition},
                       {"dataDir", o.places.dataDir},
                       {"commonFilesDir", o.places.commonFilesDir},
                       {"currYearDir", o.places.currYearDir},
                       {"log", o.places.LogPath()}};
  if (o.refused) {
    j["refused"] = true;
    return j;
  }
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
                   {"files", JournalFilesJson(o.before, o.after, o.activity)},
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
  std::string out = "journals under " + o.places.currYearDir + ":\n" + JournalLines(o.before, o.after, o.activity);
  const std::string waits = RunActivityText(o.activity, false);
  if (!waits.empty()) out += "\n" + waits;
  out += "\n" + Seconds(o.seconds) + "\n";
  return out;
}

Json JournalRunJson(const std::string& command, const JournalRunOutcome& o) {
  Json j = {{"command", command}, {"exitCode", o.exitCode}};
  if (!o.error.empty()) j["error"] = o.error;
  j["currYearDir"] = o.places.currYearDir;
  j["files"] = JournalFilesJson(o.before, o.after, o.activity);
  j["rescuePending"] = o.after.rescueCopies;
  AddRunActivityJson(o.activity, false, &j);
  j["seconds"] = o.seconds;
  return j;
}

}  // namespace tool
