/*
 * Keeps a log of runs as one JSON object per line and turns its records back into text. RecordRun
 * derives the path and calls AppendRunHistory, which builds the line, opens the file exclusively
 * and then either appends in place or rewrites the file with its newest records. ReadRunHistory
 * parses the lines back in file order; LastTuneUpStamp searches such a list, and HistoryLine words
 * a single record. Writer and reader both split the text with WholeLines, so they agree on what
 * counts as a record.
 */
#include "tools/run_history.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/os/clock.h"
#include "platform/os/env.h"
#include "platform/os/path.h"

namespace tool {
namespace {

constexpr char kHistoryName[] = "cvdbrx-history.jsonl";
// Another run appending its record holds the file for milliseconds.
constexpr int kHeldAttempts = 40;
constexpr uint32_t kHeldWaitMs = 50;

// The whole lines of text, a last one without its newline (cut off) left out.
std::vector<std::string> WholeLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  // Empty lines are skipped too: "a\n\nb\nc" gives "a" and "b", since "c" has no newline after it.
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    if (nl > at) lines.push_back(text.substr(at, nl - at));
  }
  return lines;
}

std::string Count(const Json& j, const char* key) {
  // The contains() test has to come first: operator[] on a const object must not be given a key
  // that is absent.
  return j.contains(key) && j[key].is_number() ? j[key].dump() : "?";
}

}  // namespace

std::string HistoryPath(const std::string& logPath) {
  return platform::WithTrailingSeparator(platform::DirectoryPart(logPath)) + kHistoryName;
}

std::string UtcTimeStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  // Taken from the same clock reading as t; a second reading could already lie in the next second.
  const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return buf;
}

bool AppendRunHistory(const std::string& path, const std::string& time, const std::string& entryPoint,
                      const std::string& command, const Json& report, std::string* error, size_t keep,
                      size_t maxBytes) {
  Json record = {{"time", time}, {"entryPoint", entryPoint}, {"command", command}};
  // Keys already set win, so a "time" or "command" inside the report cannot displace the caller's.
  for (auto it = report.begin(); it != report.end(); ++it)
    if (!record.contains(it.key())) record[it.key()] = it.value();
  // No indent, and dump() escapes line breaks inside strings, so a record stays on one line. Bytes
  // that are not valid UTF-8, as a file name may hold, are replaced instead of making dump()
  // throw.
  const std::string line = record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";

  platform::Env* env = platform::DefaultEnv();
  // Held while it is read and written: two runs that end together do not
  // drop each other's record.
  std::unique_ptr<platform::File> f;
  platform::Status s;
  for (int attempt = 0;; ++attempt) {
    s = env->OpenFile(path, platform::kOpenReadWrite | platform::kOpenCreate | platform::kOpenExclusive, &f);
    // Only a sharing violation is waited out; success or another error ends the loop at once. The
    // 41st open is the last, after 40 waits of 50 ms, about two seconds.
    if (s.kind() != platform::Status::kSharingViolation || attempt == kHeldAttempts) break;
    platform::Sleep(kHeldWaitMs);
  }
  if (!s.ok()) {
    *error = s.ToString();
    return false;
  }
  uint64_t size = 0;
  std::string text;
  s = f->Size(&size);
  if (s.ok()) {
    text.resize(size_t(size));
    size_t got = 0;
    s = f->ReadAt(0, text.data(), text.size(), &got);
    // Cut to what was really read: after a short read the NUL filling left by the first resize
    // would look like a torn last line.
    text.resize(got);
  }
  if (s.ok()) {
    std::vector<std::string> lines = WholeLines(text);
    // Appending after a torn line would glue the new record to the fragment and make both
    // unreadable.
    const bool torn = !text.empty() && text.back() != '\n';
    if (!torn && lines.size() < keep && text.size() + line.size() <= maxBytes) {
      s = f->WriteAt(text.size(), line.data(), line.size());
    } else {
      // Past the bound, or after a cut-off line: the file is written anew,
      // once let go (a held file cannot be replaced on every system), with
      // the newest records that fit the bound less a tenth.
      const bool over = lines.size() >= keep || text.size() + line.size() > maxBytes;
      // The slack makes rewrites rare. With keep at 1000 and 1000 lines present, records is 900:
      // 899 old lines stay beside the new one, and the next 100 runs can append in place if the
      // bytes allow. For a torn line alone the full bounds apply, so no whole record is lost.
      const size_t records = over ? keep - keep / 10 : keep;
      const size_t bytes = over ? maxBytes - maxBytes / 10 : maxBytes;
      // Counting starts with the new line, which is written even if it exceeds the bound by
      // itself. The loop walks back from the newest line, and each + 1 is a newline.
      size_t from = lines.size(), used = line.size();
      while (from > 0 && lines.size() - from + 1 < records && used + lines[from - 1].size() + 1 <= bytes) {
        --from;
        used += lines[from].size() + 1;
      }
      std::string kept;
      for (size_t i = from; i < lines.size(); ++i) kept += lines[i] + "\n";
      s = f->Close();
      // Cleared so that the closing step below does not close the file a second time.
      f.reset();
      if (s.ok()) s = platform::WriteFileAtomically(path, kept + line);
    }
  }
  if (f) {
    // Reached after an append or a failed size or read call. A close error is reported only if
    // nothing failed earlier, so the first cause is kept.
    platform::Status c = f->Close();
    if (s.ok()) s = c;
  }
  if (!s.ok()) *error = s.ToString();
  return s.ok();
}

void RecordRun(const std::string& logPath, const std::string& time, const std::string& entryPoint,
               const std::string& command, const Json& report) {
  std::string error;
  const std::string path = HistoryPath(logPath);
  if (!AppendRunHistory(path, time, entryPoint, command, report, &error))
    std::fprintf(stderr, "cvdbrx: history: the run was not recorded in %s: %s\n", path.c_str(), error.c_str());
}

std::vector<Json> ReadRunHistory(const std::string& path) {
  std::vector<Json> out;
  std::string text;
  if (!platform::ReadWholeFile(path, &text).ok()) return out;
  for (const std::string& line : WholeLines(text)) {
    // With exceptions turned off, a malformed line yields a discarded value, which is not an
    // object and is dropped by the next test.
    Json j = Json::parse(line, nullptr, false);
    if (j.is_object()) out.push_back(std::move(j));
  }
  return out;
}

// Expects an object, as ReadRunHistory returns. A DoTask record with exit code 0 and two tables,
// one changed and one failed, ends in "DoTask  exit 0; 2 tables (1 changed, 1 failed)".
std::string HistoryLine(const Json& r) {
  std::string out = r.value("time", std::string("?")) + "  " + r.value("entryPoint", std::string("?"));
  out += "  exit " + Count(r, "exitCode");
  if (r.contains("result")) out += ", result " + Count(r, "result");
  if (r.contains("tables") && r["tables"].is_array()) {
    size_t changed = 0, failed = 0;
    for (const Json& t : r["tables"]) {
      const std::string outcome = t.value("outcome", std::string());
      changed += outcome == "changed";
      failed += outcome == "failed";
    }
    out += "; " + std::to_string(r["tables"].size()) + " tables";
    // The first table decides for the whole list whether the outcome counts are shown.
    if (r["tables"].size() > 0 && r["tables"][0].contains("outcome"))
      out += " (" + std::to_string(changed) + " changed, " + std::to_string(failed) + " failed)";
  }
  const Json* files = nullptr;
  // The list nested under "journals" is preferred; a top-level "files" is used only when that one
  // is absent.
  if (r.contains("journals") && r["journals"].is_object() && r["journals"].contains("files")) files = &r["journals"]["files"];
  else if (r.contains("files")) files = &r["files"];
  if (files && files->is_array()) out += "; " + std::to_string(files->size()) + " journals";
  if (r.contains("waits") && r["waits"].is_array() && !r["waits"].empty())
    out += "; waited for " + std::to_string(r["waits"].size()) + (r["waits"].size() == 1 ? " file" : " files");
  if (r.contains("error") && r["error"].is_string()) out += "; " + r["error"].get<std::string>();
  if (r.contains("seconds") && r["seconds"].is_number()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "; %.1f s", r["seconds"].get<double>());
    out += buf;
  }
  return out;
}

std::string LastTuneUpStamp(const std::vector<Json>& history) {
  for (auto r = history.rbegin(); r != history.rend(); ++r) {
    // The object test comes first because value() throws on anything else.
    if (!r->is_object() || r->value("entryPoint", "") != "DoTask" || r->value("refused", false)) continue;
    // Only an absent or null "interrupted" counts as not interrupted; a value of false would also
    // rule the run out.
    if (r->contains("interrupted") && !r->at("interrupted").is_null()) continue;
    // A run without a text time is passed over, and the search goes on to older ones.
    if (r->contains("time") && r->at("time").is_string()) return r->at("time").get<std::string>();
  }
  return std::string();
}

}  // namespace tool
