#include "tools/tuneup_report.h"

#include <cstdio>
#include <set>

#include "platform/framework/json_text.h"
#include "platform/os/path.h"

namespace tool {
namespace {

std::string Tags(const std::vector<std::string>& tags) {
  std::string out;
  for (const std::string& t : tags) out += (out.empty() ? "" : ",") + t;
  return out.empty() ? "-" : out;
}

std::string TableCell(const TableState& t) {
  if (t.code != 0) return "unreadable (code " + std::to_string(t.code) + ")";
  char buf[96];
  std::snprintf(buf, sizeof buf, "%u records, %u deleted", t.records, t.deleted);
  return buf;
}

std::string TableJson(const TableState& t) {
  std::string out = "{\"code\":" + std::to_string(t.code) + ",\"records\":" + std::to_string(t.records) +
                    ",\"deleted\":" + std::to_string(t.deleted) + ",\"headerCount\":" + std::to_string(t.headerCount) +
                    ",\"tags\":[";
  for (size_t i = 0; i < t.tags.size(); ++i) out += (i ? "," : "") + platform::JsonQuoteAnsi(t.tags[i]);
  return out + "]}";
}

std::string JournalJson(const JournalState& j) {
  return "{\"present\":" + std::string(j.present ? "true" : "false") + ",\"bytes\":" + std::to_string(j.bytes) +
         ",\"entries\":" + std::to_string(j.entries) + ",\"damaged\":" + std::to_string(j.skipped) + "}";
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

}  // namespace

std::string OutcomeText(const RunOutcome& o) {
  std::string out;
  char buf[512];
  if (!o.ran) {
    out += "the tune-up did not finish: " + o.error + "\n";
  }
  out += "log entry:\n";
  if (o.logEntry.empty()) out += "  (none)\n";
  for (const std::string& line : o.logEntry) out += "  " + line + "\n";

  out += "\ntables:\n";
  int changed = 0;
  const std::vector<std::string> tables = Union(o.before.tablePaths, o.after.tablePaths);
  for (const std::string& path : tables) {
    TableState b = TableIn(o.before, path), a = TableIn(o.after, path);
    const bool same = b.code == a.code && b.records == a.records && b.deleted == a.deleted && b.tags == a.tags &&
                      b.headerCount == a.headerCount;
    if (!same) ++changed;
    std::snprintf(buf, sizeof buf, "  %-14s %s -> %s%s\n", platform::FileNamePart(path).c_str(), TableCell(b).c_str(),
                  TableCell(a).c_str(), same ? "  (unchanged)" : "");
    out += buf;
    if (b.tags != a.tags) out += "  " + std::string(15, ' ') + "tags " + Tags(b.tags) + " -> " + Tags(a.tags) + "\n";
  }

  out += "\njournals:\n";
  const std::vector<std::string> journals = Union(o.before.journalPaths, o.after.journalPaths);
  for (const std::string& path : journals) {
    JournalState b = JournalIn(o.before, path), a = JournalIn(o.after, path);
    std::snprintf(buf, sizeof buf, "  %-16s %7llu bytes, %5u entries, %u damaged -> %7llu bytes, %5u entries, %u damaged\n",
                  platform::FileNamePart(path).c_str(), (unsigned long long)b.bytes, b.entries, b.skipped,
                  (unsigned long long)a.bytes, a.entries, a.skipped);
    out += buf;
  }
  uint64_t bc, bb, ac, ab;
  Totals(o.before, &bc, &bb);
  Totals(o.after, &ac, &ab);
  std::snprintf(buf, sizeof buf,
                "\nresult %d: %d of %zu tables changed; journals %llu files, %llu bytes -> %llu files, %llu bytes\n",
                o.result, changed, tables.size(), (unsigned long long)bc, (unsigned long long)bb,
                (unsigned long long)ac, (unsigned long long)ab);
  out += buf;
  return out;
}

std::string OutcomeJson(const RunOutcome& o) {
  std::string out = "{\"result\":" + std::to_string(o.result);
  if (!o.ran) out += ",\"error\":" + platform::JsonQuoteAnsi(o.error);
  out += ",\"logEntry\":[";
  for (size_t i = 0; i < o.logEntry.size(); ++i) out += (i ? "," : "") + platform::JsonQuoteAnsi(o.logEntry[i]);
  out += "],\"tables\":[";
  const std::vector<std::string> tables = Union(o.before.tablePaths, o.after.tablePaths);
  for (size_t i = 0; i < tables.size(); ++i) {
    out += (i ? "," : "");
    out += "{\"path\":" + platform::JsonQuoteAnsi(tables[i]) + ",\"before\":" + TableJson(TableIn(o.before, tables[i])) +
           ",\"after\":" + TableJson(TableIn(o.after, tables[i])) + "}";
  }
  uint64_t bc, bb, ac, ab;
  Totals(o.before, &bc, &bb);
  Totals(o.after, &ac, &ab);
  out += "],\"journals\":{\"before\":{\"count\":" + std::to_string(bc) + ",\"bytes\":" + std::to_string(bb) +
         "},\"after\":{\"count\":" + std::to_string(ac) + ",\"bytes\":" + std::to_string(ab) + "},\"files\":[";
  const std::vector<std::string> journals = Union(o.before.journalPaths, o.after.journalPaths);
  for (size_t i = 0; i < journals.size(); ++i) {
    out += (i ? "," : "");
    out += "{\"path\":" + platform::JsonQuoteAnsi(journals[i]) + ",\"before\":" + JournalJson(JournalIn(o.before, journals[i])) +
           ",\"after\":" + JournalJson(JournalIn(o.after, journals[i])) + "}";
  }
  return out + "]}}\n";
}

}  // namespace tool
