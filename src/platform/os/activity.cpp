#include "platform/os/activity.h"

#include <atomic>

#include "platform/os/clock.h"
#include "platform/os/stop_request.h"

namespace platform {
namespace {

std::atomic<ActivityObserver*> g_observer{nullptr};
thread_local WaitDisplay* t_waitDisplay = nullptr;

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

void NoteInterrupted(std::string_view what, int done, int total) {
  NoteActivity(Activity{ActivityKind::kInterrupted, what, {}, done, total});
}

void NoteNotice(std::string_view text) { NoteActivity(Activity{ActivityKind::kNotice, text, {}, 0, 0}); }

WaitDisplay* SetThreadWaitDisplay(WaitDisplay* display) {
  WaitDisplay* before = t_waitDisplay;
  t_waitDisplay = display;
  return before;
}

bool WaitBeforeRetry(std::string_view subject, std::string_view reason, int attempt, int maximum, uint32_t ms) {
  if (StopRequested() != 0) return false;
  const Activity wait{ActivityKind::kWait, subject, reason, attempt, maximum};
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

}  // namespace platform
