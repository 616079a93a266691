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

void NoteWait(std::string_view subject, std::string_view step, std::string_view reason, int attempt, int maximum) {
  // Who holds the file is looked up only when someone is told.
  if (g_observer.load(std::memory_order_acquire) == nullptr) return;
  std::string named = std::string(reason);
  try {
    named = ReasonWithHolder(reason, std::string(subject));
  } catch (...) {
  }
  Activity a;
  a.kind = ActivityKind::kWait;
  a.subject = subject;
  a.step = step;
  a.reason = named;
  a.attempt = attempt;
  a.maximum = maximum;
  NoteActivity(a);
}

void NoteTable(std::string_view tablePath) {
  Activity a;
  a.kind = ActivityKind::kTable;
  a.subject = tablePath;
  NoteActivity(a);
}

void NoteTableResult(std::string_view tablePath, int code, std::string_view message) {
  Activity a;
  a.kind = ActivityKind::kTableResult;
  a.subject = tablePath;
  a.code = code;
  a.message = message;
  NoteActivity(a);
}

void NoteJournalResult(std::string_view journalPath, std::string_view outcome, std::string_view message) {
  Activity a;
  a.kind = ActivityKind::kJournalResult;
  a.subject = journalPath;
  a.reason = outcome;
  a.message = message;
  NoteActivity(a);
}

void NoteUsageReport() {
  Activity a;
  a.kind = ActivityKind::kUsageReport;
  NoteActivity(a);
}

}  // namespace platform
