#include "tools/run_activity.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/os/path.h"
#include "platform/os/stop_request.h"
#include "tools/progress_display.h"
#include "tools/run_status.h"

namespace tool {
namespace {

void NoteWait(const platform::Activity& a, std::vector<WaitRecord>* waits) {
  WaitRecord* record = nullptr;
  for (WaitRecord& w : *waits)
    if (w.path == a.subject) record = &w;
  if (record == nullptr) {
    waits->push_back(WaitRecord{std::string(a.subject), "", 0, {}});
    record = &waits->back();
  }
  record->reason = std::string(a.reason);
  ++record->waits;
  WaitLoop* loop = nullptr;
  for (WaitLoop& l : record->loops)
    if (l.step == a.step) loop = &l;
  if (loop == nullptr) {
    record->loops.push_back(WaitLoop{std::string(a.step), 0, 0, 0, 0, 0, 0});
    loop = &record->loops.back();
  }
  ++loop->waits;
  loop->maximum = a.maximum;
  // A wait tells the attempts made so far; another follows it unless the
  // round has made its most. A wait for no more than the last starts a round.
  if (loop->rounds == 0 || a.attempt <= loop->last) {
    ++loop->rounds;
    loop->earlier = loop->attempts;
  }
  loop->attempts = loop->earlier + (a.attempt < a.maximum ? a.attempt + 1 : a.attempt);
  loop->last = a.attempt;
}

void NoteResult(const platform::Activity& a, bool keepFailure, std::vector<ItemResult>* results) {
  ItemResult r{std::string(a.subject), std::string(a.reason), a.code, std::string(a.message)};
  for (ItemResult& seen : *results) {
    if (seen.path != r.path) continue;
    // A journal left alone by the discovery's compaction stays so when the
    // repair that follows has nothing to do.
    if (!keepFailure || seen.outcome == platform::kJournalDone) seen = r;
    return;
  }
  results->push_back(r);
}

// The library names files with either separator, as the installation's
// settings give the directories.
bool SamePath(const std::string& a, const std::string& b) {
  return a == b || platform::NormalizeSeparators(a) == platform::NormalizeSeparators(b);
}

const ItemResult* Find(const std::vector<ItemResult>& results, const std::string& path) {
  for (const ItemResult& r : results)
    if (SamePath(r.path, path)) return &r;
  return nullptr;
}

std::string Plural(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// Without the realm, table and token configured the library posts nothing,
// whatever it was about to do.
const char* UsageReportWord(const RunActivity& a, bool configured) {
  if (!configured) return "not configured";
  return a.usageReportAttempted ? "attempted" : "not attempted";
}

}  // namespace

const ItemResult* RunActivity::TableResult(const std::string& path) const { return Find(tables, path); }
const ItemResult* RunActivity::JournalResult(const std::string& path) const { return Find(journals, path); }

const WaitRecord* RunActivity::WaitsFor(const std::string& path) const {
  for (const WaitRecord& w : waits)
    if (SamePath(w.path, path)) return &w;
  return nullptr;
}

RunActivityScope::RunActivityScope() : previous_(platform::SetActivityObserver(this)) {}

RunActivityScope::~RunActivityScope() {
  platform::SetActivityObserver(previous_);
  EndActivity();
}

void RunActivityScope::OnActivity(const platform::Activity& a) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (a.kind) {
      case platform::ActivityKind::kUsageReport:
        seen_.usageReportAttempted = true;
        if (!a.reason.empty()) seen_.usageReportWithheld = std::string(a.reason);
        break;
      case platform::ActivityKind::kWait: NoteWait(a, &seen_.waits); break;
      case platform::ActivityKind::kFailure:
        if (seen_.failure.empty()) {
          seen_.failure = std::string(a.reason);
          seen_.failurePath = std::string(a.subject);
        }
        break;
      case platform::ActivityKind::kTableResult: {
        platform::Activity table = a;
        table.reason = a.code == 0 ? "done" : "failed";
        NoteResult(table, false, &seen_.tables);
        break;
      }
      case platform::ActivityKind::kJournalResult: NoteResult(a, true, &seen_.journals); break;
      case platform::ActivityKind::kInterrupted:
        seen_.interruptions.push_back(Interruption{std::string(a.subject), a.attempt, a.maximum});
        break;
      case platform::ActivityKind::kNotice: seen_.notices.emplace_back(a.subject); break;
      case platform::ActivityKind::kTable: break;
    }
  }
  ShowActivity(a);
  NoteRunStatus(a);
}

RunActivity RunActivityScope::Result() const {
  std::lock_guard<std::mutex> lock(mutex_);
  RunActivity out = seen_;
  out.stopSignal = platform::StopRequested();
  return out;
}

std::string WaitLoopsText(const WaitRecord& w) {
  std::string out;
  for (const WaitLoop& l : w.loops) {
    if (!out.empty()) out += "; ";
    out += (l.step.empty() ? std::string("waiting") : l.step) + ": " + Plural(l.attempts, "attempt", "attempts");
    if (l.rounds > 1) out += " in " + std::to_string(l.rounds) + " rounds of at most " + std::to_string(l.maximum);
    else out += " (at most " + std::to_string(l.maximum) + ")";
  }
  return out;
}

std::string RunActivityText(const RunActivity& a, bool withUsageReport, bool reportConfigured) {
  std::string out;
  if (!a.waits.empty()) {
    out += "held or waited for during the run:\n";
    for (const WaitRecord& w : a.waits) out += "  " + w.path + ": " + w.reason + "; " + WaitLoopsText(w) + "\n";
  }
  if (withUsageReport)
    out += std::string("usage report:    ") + UsageReportWord(a, reportConfigured) +
           (a.usageReportWithheld.empty() ? "" : ", " + a.usageReportWithheld) + "\n";
  return out;
}

void AddRunActivityJson(const RunActivity& a, bool withUsageReport, Json* out, bool reportConfigured) {
  Json waits = Json::array();
  for (const WaitRecord& w : a.waits) {
    Json loops = Json::array();
    for (const WaitLoop& l : w.loops)
      loops.push_back({{"step", l.step}, {"waits", l.waits}, {"attempts", l.attempts}, {"rounds", l.rounds},
                       {"maximum", l.maximum}});
    waits.push_back({{"path", w.path}, {"reason", w.reason}, {"waits", w.waits}, {"loops", loops}});
  }
  (*out)["waits"] = waits;
  if (!a.failure.empty()) (*out)["failure"] = {{"path", a.failurePath}, {"reason", a.failure}};
  if (withUsageReport)
    (*out)["usageReport"] = {{"attempted", a.usageReportAttempted}, {"configured", reportConfigured},
                             {"text", UsageReportWord(a, reportConfigured)}};
  if (withUsageReport && !a.usageReportWithheld.empty()) (*out)["usageReport"]["withheld"] = a.usageReportWithheld;
}

int InterruptedExitCode(const RunActivity& a) {
  if (a.interruptions.empty()) return 0;
  return 128 + (a.stopSignal > 0 ? a.stopSignal : 2);
}

namespace {

// The count a stopped run reports: its tables when it counted both.
const Interruption* Headline(const RunActivity& a) {
  const Interruption* line = nullptr;
  for (const Interruption& i : a.interruptions)
    if (line == nullptr || i.what == "tables") line = &i;
  return line;
}

}  // namespace

std::string InterruptedText(const RunActivity& a) {
  const Interruption* i = Headline(a);
  if (i == nullptr) return std::string();
  return "interrupted: " + std::to_string(i->done) + " of " + std::to_string(i->total) + " " + i->what +
         " done; run again to finish\n";
}

void AddInterruptedJson(const RunActivity& a, Json* out) {
  if (a.interruptions.empty()) {
    (*out)["interrupted"] = nullptr;
    return;
  }
  Json j = {{"signal", a.stopSignal}, {"exitCode", InterruptedExitCode(a)}};
  for (const Interruption& i : a.interruptions) j[i.what] = {{"done", i.done}, {"total", i.total}};
  (*out)["interrupted"] = j;
}

void PrintNotices(const RunActivity& a, const std::string& command) {
  for (const std::string& n : a.notices) std::fprintf(stderr, "cvdbrx: %s: %s\n", command.c_str(), n.c_str());
}

}  // namespace tool
