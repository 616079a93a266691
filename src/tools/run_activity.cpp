#include "tools/run_activity.h"

#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/os/path.h"
#include "platform/os/stop_request.h"
#include "tools/progress_display.h"

namespace tool {
RunActivityScope::RunActivityScope() : previous_(platform::SetActivityObserver(this)) {}

RunActivityScope::~RunActivityScope() {
  platform::SetActivityObserver(previous_);
  EndActivity();
}

void RunActivityScope::OnActivity(const platform::Activity& a) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (a.kind == platform::ActivityKind::kUsageReport) seen_.usageReportAttempted = true;
    if (a.kind == platform::ActivityKind::kInterrupted)
      seen_.interruptions.push_back(Interruption{std::string(a.subject), a.attempt, a.maximum});
    if (a.kind == platform::ActivityKind::kNotice) seen_.notices.emplace_back(a.subject);
    if (a.kind == platform::ActivityKind::kWait) {
      WaitRecord* record = nullptr;
      for (WaitRecord& w : seen_.waits)
        if (w.path == a.subject) record = &w;
      if (record == nullptr) {
        seen_.waits.push_back(WaitRecord{std::string(a.subject), "", 0, 0});
        record = &seen_.waits.back();
      }
      record->reason = std::string(a.reason);
      ++record->waits;
      record->maximum = a.maximum;
    }
  }
  ShowActivity(a);
}

RunActivity RunActivityScope::Result() const {
  std::lock_guard<std::mutex> lock(mutex_);
  RunActivity out = seen_;
  out.stopSignal = platform::StopRequested();
  return out;
}

std::string RunActivityText(const RunActivity& a, bool withUsageReport) {
  std::string out;
  if (!a.waits.empty()) {
    out += "held or waited for during the run:\n";
    for (const WaitRecord& w : a.waits)
      out += "  " + w.path + ": " + w.reason + "; waited " + std::to_string(w.waits) +
             (w.waits == 1 ? " time" : " times") + " (at most " + std::to_string(w.maximum) + " attempts)\n";
  }
  if (withUsageReport)
    out += std::string("usage report:    ") + (a.usageReportAttempted ? "attempted" : "not attempted") + "\n";
  return out;
}

void AddRunActivityJson(const RunActivity& a, bool withUsageReport, Json* out) {
  Json waits = Json::array();
  for (const WaitRecord& w : a.waits)
    waits.push_back({{"path", w.path}, {"reason", w.reason}, {"waits", w.waits}, {"maximum", w.maximum}});
  (*out)["waits"] = waits;
  if (withUsageReport) (*out)["usageReport"] = {{"attempted", a.usageReportAttempted}};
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
