/*
 * Turns a task's day list and time text into a weekly schedule and decides whether a run is owed.
 * DecideDue compares the latest scheduled time not after now with the start of the last run, and
 * reads no clock itself. Its times come from LocalNow and LocalTimeOfUtcStamp, which both go
 * through LocalOf, so a UTC stamp and the present are on the same wall clock before they are
 * compared. ParseTaskSchedule has to succeed first, as it is what keeps hours and minutes in
 * range. Nothing is kept between calls.
 */
#include "tools/schedule_due.h"

#include <cstdio>
#include <ctime>
#include <sstream>
#include <vector>

#include "platform/os/path.h"

namespace tool {
namespace {

using namespace std::chrono;

constexpr const char* kDayNames[7] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  // Text of blanks alone has to stop here: substr throws when the start is npos.
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// A day's name, whole or its first three letters.
int DayOfName(const std::string& word) {
  // The index returned is also the index into TaskSchedule::days, with Sunday 0. Short forms must
  // be exactly three letters, so "tue" is accepted and "tues" is not.
  const std::string w = platform::ToLowerAscii(word);
  for (int d = 0; d < 7; ++d) {
    const std::string name = kDayNames[d];
    if (w == name || (w.size() == 3 && name.compare(0, 3, w) == 0)) return d;
  }
  return -1;
}

// Sets days but clears none, and may have set some before it fails, so the caller passes a fresh
// array and drops it on false. Empty text gives no words and is refused; an empty word, as in
// "mon,,tue", matches no name and is refused too.
bool ParseDays(const std::string& text, std::array<bool, 7>* days) {
  std::vector<std::string> words;
  std::stringstream in(text);
  for (std::string w; std::getline(in, w, ',');) words.push_back(Trim(w));
  // The first of seven words settles which form is read. Seven zeros are valid and leave a
  // schedule with no day, for which DecideDue finds neither a due time nor a next one.
  if (words.size() == 7 && (words[0] == "0" || words[0] == "1")) {
    for (size_t d = 0; d < 7; ++d) {
      if (words[d] != "0" && words[d] != "1") return false;
      (*days)[d] = words[d] == "1";
    }
    return true;
  }
  for (const std::string& w : words) {
    const int d = DayOfName(w);
    if (d < 0) return false;
    (*days)[size_t(d)] = true;
  }
  return !words.empty();
}

// Accepts one digit as well as two. The length limit keeps v at 99 or below, and *out is written
// on success alone.
bool TwoDigits(const std::string& s, int max, int* out) {
  if (s.empty() || s.size() > 2) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

LocalTime At(local_days day, const TaskSchedule& s) { return LocalTime(day) + hours(s.hour) + minutes(s.minute); }

// c_encoding counts from Sunday as 0, the same order as the days array.
bool Runs(const TaskSchedule& s, local_days day) { return s.days[weekday(day).c_encoding()]; }

}  // namespace

bool ParseTaskSchedule(const std::string& dayToRun, const std::string& hostText, TaskSchedule* out,
                       std::string* error) {
  // Parsed into a local copy, so *out is unchanged when either text is refused.
  TaskSchedule s;
  if (!ParseDays(dayToRun, &s.days)) {
    *error = "the task's DayToRun '" + dayToRun +
             "' is neither seven 0/1 values from Sunday on nor a list of day names";
    return false;
  }
  const std::string time = Trim(hostText);
  const size_t colon = time.find(':');
  // The hour may have one digit, but minutes after a colon need two: "4:30" leaves 4 - 1 - 1 = 2
  // characters and passes, while "04:5" is refused. Without a colon the minute stays 0.
  const bool ok = colon == std::string::npos
                      ? TwoDigits(time, 23, &s.hour)
                      : TwoDigits(time.substr(0, colon), 23, &s.hour) && time.size() - colon - 1 == 2 &&
                            TwoDigits(time.substr(colon + 1), 59, &s.minute);
  if (!ok) {
    *error = "the task's HostText '" + hostText + "' is not a time of day (HH or HH:MM)";
    return false;
  }
  *out = s;
  return true;
}

DueDecision DecideDue(const TaskSchedule& schedule, std::optional<LocalTime> lastRun, LocalTime now) {
  DueDecision d;
  const local_days today = floor<days>(now);
  // Every weekday comes round within a week: eight days cover the latest
  // time before now and the first after it.
  for (int k = 0; k <= 7 && !d.dueSince; ++k) {
    // For a Monday 04:00 schedule and a Monday 03:00 now, k = 0 is still ahead, so the search runs
    // on to k = 7, the Monday before.
    const local_days day = today - days(k);
    if (Runs(schedule, day) && At(day, schedule) <= now) d.dueSince = At(day, schedule);
  }
  for (int k = 0; k <= 7 && !d.next; ++k) {
    const local_days day = today + days(k);
    if (Runs(schedule, day) && At(day, schedule) > now) d.next = At(day, schedule);
  }
  // The comparison is strict: a run that began exactly at the scheduled time counts as that time's
  // run.
  d.due = d.dueSince && (!lastRun || *lastRun < *d.dueSince);
  if (!d.due) d.dueSince.reset();
  return d;
}

std::string LocalTimeText(LocalTime t) {
  const local_days day = floor<days>(t);
  const year_month_day ymd(day);
  // Flooring to the day keeps this from being negative. Seconds are dropped, not rounded, so
  // 04:00:59 reads "04:00".
  const auto inDay = duration_cast<minutes>(t - LocalTime(day));
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(inDay.count() / 60), int(inDay.count() % 60));
  return buf;
}

namespace {

LocalTime LocalOf(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return LocalTime(seconds(t));
  // tm counts years from 1900 and months from 0, hence the two offsets.
  const local_days day(year(tm.tm_year + 1900) / month(unsigned(tm.tm_mon + 1)) / unsigned(tm.tm_mday));
  return LocalTime(day) + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec);
}

}  // namespace

LocalTime LocalNow() { return LocalOf(std::time(nullptr)); }

std::optional<LocalTime> LocalTimeOfUtcStamp(const std::string& stamp) {
  int y, mo, d, h, mi, s;
  char t, z;
  // All seven fields must be read before any is used, as they have no initial values.
  if (std::sscanf(stamp.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &t, &h, &mi, &s) != 7 || t != 'T')
    return std::nullopt;
  z = stamp.empty() ? '\0' : stamp.back();
  const year_month_day ymd(year(y) / month(unsigned(mo)) / unsigned(d));
  // What stands between the seconds and the final Z, such as ".979", is not looked at, so
  // fractions are dropped. ok() refuses dates like February 30. Second 60, a leap second, is let
  // through and becomes the start of the next minute.
  if (z != 'Z' || !ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  const sys_seconds utc = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s);
  return LocalOf(std::time_t(utc.time_since_epoch().count()));
}

}  // namespace tool
