#include "platform/os/activity.h"

#include <atomic>

#include "platform/os/host_link.h"

namespace platform {
namespace {

std::atomic<ActivityObserver*> g_observer{nullptr};

}  // namespace

ActivityObserver* SetActivityObserver(ActivityObserver* observer) {
  return g_observer.exchange(observer, std::memory_order_acq_rel);
}

ActivityObserver* CurrentActivityObserver() { return g_observer.load(std::memory_order_acquire); }

void NoteUsageReportWithheld(std::string_view reason) {
  NoteActivity(Activity{ActivityKind::kUsageReport, {}, reason, 0, 0});
}

void NoteActivity(const Activity& activity) {
  ActivityObserver* observer = CurrentActivityObserver();
  // A host program in another module tells through its own observer.
  if (observer == nullptr)
    if (const HostLink* host = LinkedHost()) observer = host->observer();
  if (observer == nullptr) return;
  try {
    observer->OnActivity(activity);
  } catch (...) {
  }
}

void NoteWait(std::string_view subject, std::string_view reason, int attempt, int maximum) {
  NoteActivity(Activity{ActivityKind::kWait, subject, reason, attempt, maximum});
}

void NoteTable(std::string_view tablePath) {
  NoteActivity(Activity{ActivityKind::kTable, tablePath, {}, 0, 0});
}

void NoteUsageReport() { NoteActivity(Activity{ActivityKind::kUsageReport, {}, {}, 0, 0}); }

}  // namespace platform
