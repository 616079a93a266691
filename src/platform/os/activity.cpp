#include "platform/os/activity.h"

#include <atomic>
#include <string>

#include "platform/os/clock.h"
#include "platform/os/file_holder.h"
#include "platform/os/stop_request.h"

#include "platform/os/host_link.h"

namespace platform {
namespace {

std::atomic<ActivityObserver*> g_observer{nullptr};
thread_local WaitDisplay* t_waitDisplay = nullptr;

}  // namespace

ActivityObserver* SetActivityObserver(ActivityObserver* observer) {
  return g_observer.exchange(observer, std::memory_order_acq_rel);
}

ActivityObserver* CurrentActivityObserver() { return g_observer.load(std::memory_order_acquire); }

namespace {

// This module's observer, or else the one of a host program in another
// module, which tells through its own.
ActivityObserver* Observer() {
  ActivityObserver* observer = CurrentActivityObserver();
  if (observer == nullptr)
    if (const HostLink* host = LinkedHost()) observer = host->observer();
  return observer;
}

}  // namespace

void NoteUsageReportWithheld(std::string_view reason) {
  Activity a;
  a.kind = ActivityKind::kUsageReport;
  a.reason = reason;
  NoteActivity(a);
}

void NoteActivity(const Activity& activity) {
  ActivityObserver* observer = Observer();
  if (observer == nullptr) return;
  try {
    observer->OnActivity(activity);
  } catch (...) {
  }
}

namespace {

// A wait's reason names who holds the file, where the system can tell.
std::string NamedReason(std::string_view subject, std::string_view reason) {
  try {
    return ReasonWithHolder(reason, std::string(subject));
  } catch (...) {
    return std::string(reason);
  }
}

Activity WaitActivity(std::string_view subject, std::string_view step, std::string_view reason, int attempt,
                      int maximum) {
  Activity a;
  a.kind = ActivityKind::kWait;
  a.subject = subject;
  a.step = step;
  a.reason = reason;
  a.attempt = attempt;
  a.maximum = maximum;
  return a;
}

}  // namespace

void NoteWait(std::string_view subject, std::string_view step, std::string_view reason, int attempt, int maximum) {
  // Who holds the file is looked up only when someone is told.
  if (Observer() == nullptr) return;
  const std::string named = NamedReason(subject, reason);
  NoteActivity(WaitActivity(subject, step, named, attempt, maximum));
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

void NoteInterrupted(std::string_view what, int done, int total) {
  Activity a;
  a.kind = ActivityKind::kInterrupted;
  a.subject = what;
  a.attempt = done;
  a.maximum = total;
  NoteActivity(a);
}

void NoteNotice(std::string_view text) {
  Activity a;
  a.kind = ActivityKind::kNotice;
  a.subject = text;
  NoteActivity(a);
}

WaitDisplay* SetThreadWaitDisplay(WaitDisplay* display) {
  WaitDisplay* before = t_waitDisplay;
  t_waitDisplay = display;
  return before;
}

bool WaitBeforeRetry(std::string_view subject, std::string_view step, std::string_view reason, int attempt, int maximum,
                     uint32_t ms) {
  if (StopRequested() != 0) return false;
  // Who holds the file is looked up only when someone is told or shown.
  const bool told = Observer() != nullptr || t_waitDisplay != nullptr;
  const std::string named = told ? NamedReason(subject, reason) : std::string(reason);
  const Activity wait = WaitActivity(subject, step, named, attempt, maximum);
  NoteActivity(wait);
  WaitDisplay* display = t_waitDisplay;
  if (display) display->WaitStarts(wait);
  DefaultClock()->SleepMsWhile(ms, [display] {
    if (display) display->Pump();
    return StopRequested() == 0;
  });
  if (display) {
    display->Pump();
    display->WaitEnds();
  }
  return StopRequested() == 0;
}

void NoteFailure(std::string_view subject, std::string_view reason) {
  Activity a;
  a.kind = ActivityKind::kFailure;
  a.subject = subject;
  a.reason = reason;
  NoteActivity(a);
}

}  // namespace platform
