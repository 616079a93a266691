#include "platform/os/activity.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<ActivityObserver*> g_observer{nullptr};

}  // namespace

ActivityObserver* SetActivityObserver(ActivityObserver* observer) {
  return g_observer.exchange(observer, std::memory_order_acq_rel);
}

void NoteActivity(const Activity& activity) {
  ActivityObserver* observer = g_observer.load(std::memory_order_acquire);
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

void NoteFailure(std::string_view subject, std::string_view reason) {
  NoteActivity(Activity{ActivityKind::kFailure, subject, reason, 0, 0});
}

}  // namespace platform
