#include "platform/os/activity.h"

#include <atomic>
#include <string>

#include "platform/os/file_holder.h"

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
  // Who holds the file is looked up only when someone is told.
  if (g_observer.load(std::memory_order_acquire) == nullptr) return;
  std::string named = std::string(reason);
  try {
    named = ReasonWithHolder(reason, std::string(subject));
  } catch (...) {
  }
  NoteActivity(Activity{ActivityKind::kWait, subject, named, attempt, maximum});
}

void NoteTable(std::string_view tablePath) {
  NoteActivity(Activity{ActivityKind::kTable, tablePath, {}, 0, 0});
}

void NoteUsageReport() { NoteActivity(Activity{ActivityKind::kUsageReport, {}, {}, 0, 0}); }

}  // namespace platform
