#include "tools/run_activity.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/os/path.h"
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
    if (a.kind == platform::ActivityKind::kFailure && seen_.failure.empty()) {
      seen_.failure = std::string(a.reason);
      seen_.failurePath = std::string(a.subject);
    }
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
  return seen_;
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
  if (!a.failure.empty()) (*out)["failure"] = {{"path", a.failurePath}, {"reason", a.failure}};
  if (withUsageReport) (*out)["usageReport"] = {{"attempted", a.usageReportAttempted}};
}

}  // namespace tool
