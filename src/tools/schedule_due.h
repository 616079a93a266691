// When the tune-up is due, as this host schedules it: from the schedule the
// task describes (its record's DayToRun and HostText, which the library
// reads from the suite's schedule file) and the last run of the run
// history. The decision is a pure function of them and the time now.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>

namespace tool {

// The machine's wall-clock time, to the second.
using LocalTime = std::chrono::local_seconds;

struct TaskSchedule {
  std::array<bool, 7> days{};  // [0] Sunday ... [6] Saturday
  int hour = 0;                // a day's run is due from this time on
  int minute = 0;
};

// DayToRun: seven 0/1 values from Sunday on ("0,1,1,1,1,1,0": Monday to
// Friday), or day names ("Sunday", "mon,thu"; letter case ignored).
// HostText: the time of day, "04" or "04:30". False, with *error, for
// anything else.
bool ParseTaskSchedule(const std::string& dayToRun, const std::string& hostText, TaskSchedule* out,
                       std::string* error);

struct DueDecision {
  bool due = false;
  std::optional<LocalTime> dueSince;  // the day's time the run is due for (when due)
  std::optional<LocalTime> next;      // the first such time after now; none when no day is set
};

// Due when the latest of the schedule's times at or before now came after
// the last run began, or there was no run. A machine that was off at that
// time runs once when it is back, not once for every time it missed.
DueDecision DecideDue(const TaskSchedule& schedule, std::optional<LocalTime> lastRun, LocalTime now);

// "2027-01-05 04:00".
std::string LocalTimeText(LocalTime t);

// The time of the machine's clock and zone now; and of a run history stamp
// ("2027-01-04T11:58:29.979Z", UTC), none when it is not one.
LocalTime LocalNow();
std::optional<LocalTime> LocalTimeOfUtcStamp(const std::string& stamp);

}  // namespace tool
