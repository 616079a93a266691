// When `run --if-due` finds the tune-up due: the task's schedule read from
// its record, and the decision from it, the last run and a time now given
// by the test (no clock is read).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/run_history.h"
#include "tools/schedule_due.h"

namespace {

using namespace std::chrono;
using tool::LocalTime;

// 2027-01-04 is a Monday.
LocalTime At(int day, int hour, int minute) {
  // January 2027 starts on a Friday, so days 3, 10 and 17 are Sundays; the expected values of the
  // decision tests rest on that. The time is local with no zone attached, so adding hours and
  // minutes meets no daylight saving step.
  return LocalTime(local_days(year(2027) / January / unsigned(day))) + hours(hour) + minutes(minute);
}

// Goes through the real parser, so a schedule is built from the same two texts as a task's record
// holds. A refusal only marks the test failed and the function still returns, so later mismatches
// may merely follow from that first one.
tool::TaskSchedule Schedule(const std::string& days, const std::string& time) {
  tool::TaskSchedule s;
  std::string error;
  EXPECT_TRUE(tool::ParseTaskSchedule(days, time, &s, &error)) << days << " " << time << ": " << error;
  return s;
}

TEST(TaskSchedule, TheRecordsDayMaskOrDayNamesAndItsTimeOfDay) {
  struct Case {
    std::string days, time;
    std::string set;  // the days set, Sunday first
    int hour, minute;
  };
  // A mask and a list of names must end in the same seven flags. Names match in any case, whole or
  // by three letters: "mon,THU, saturday" sets flags 1, 4 and 6, hence "0100101". A mask of seven
  // zeros is accepted here, as a schedule that names no day.
  const std::vector<Case> cases = {
      {"0,1,1,1,1,1,0", "04", "0111110", 4, 0},  // the task's default: Monday to Friday
      {"1,0,0,0,0,0,1", "23:59", "1000001", 23, 59},
      {" 1, 1,1,1,1,1 ,1", " 7 ", "1111111", 7, 0},
      {"0,0,0,0,0,0,0", "00", "0000000", 0, 0},
      {"Sunday", "04", "1000000", 4, 0},  // as the sample installation's schedule file says
      {"mon,THU, saturday", "12:30", "0100101", 12, 30},
  };
  for (const Case& c : cases) {
    const tool::TaskSchedule s = Schedule(c.days, c.time);
    std::string set;
    // Joined into one string so that a failure shows the whole week at once.
    for (bool d : s.days) set += d ? '1' : '0';
    EXPECT_EQ(set, c.set) << c.days;
    EXPECT_EQ(s.hour, c.hour) << c.time;
    EXPECT_EQ(s.minute, c.minute) << c.time;
  }
  // Each pair has one bad half beside a good one, so the refusal can come from that half alone:
  // six flags, a flag of 2, a two-letter name, or hour 24, minute 60 and a one-digit minute.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"0,1,1,1,1,1", "04"},   {"0,1,1,1,1,1,2", "04"}, {"Someday", "04"}, {"", "04"},  {"mo", "04"},
      {"0,1,1,1,1,1,0", ""},   {"0,1,1,1,1,1,0", "24"}, {"0,1,1,1,1,1,0", "4:5"},
      {"0,1,1,1,1,1,0", "04:60"}, {"0,1,1,1,1,1,0", "four"}, {"0,1,1,1,1,1,0", "-1"},
  };
  for (const auto& [days, time] : refused) {
    tool::TaskSchedule s;
    std::string error;
    EXPECT_FALSE(tool::ParseTaskSchedule(days, time, &s, &error)) << days << " " << time;
    EXPECT_FALSE(error.empty());
  }
}

TEST(DueDecision, DueOnceTheLatestTimeUpToNowCameAfterTheLastRun) {
  // The table below keeps pointers to these three, so they must outlive it.
  const tool::TaskSchedule weekdays = Schedule("0,1,1,1,1,1,0", "04:30");
  const tool::TaskSchedule sunday = Schedule("Sunday", "04");
  const tool::TaskSchedule never = Schedule("0,0,0,0,0,0,0", "04");
  // A typed empty value, used both for "never run" and for "no such time expected".
  const std::optional<LocalTime> none;
  struct Case {
    const char* what;
    const tool::TaskSchedule* schedule;
    std::optional<LocalTime> last;
    LocalTime now;
    bool due;
    std::optional<LocalTime> since, next;
  };
  // The latest scheduled time not after now is compared with the last run, and the next one is
  // strictly after now. At Monday 04:30 exactly, that minute has come and the next is Tuesday's.
  // With a last run on Friday at 04:40 and now Sunday noon, the latest time is still Friday 04:30,
  // already served, so nothing is due. Times missed meanwhile collapse into one run, dated from
  // the newest of them.
  const std::vector<Case> cases = {
      {"never run, Monday after the time", &weekdays, none, At(4, 9, 0), true, At(4, 4, 30), At(5, 4, 30)},
      {"never run, Monday before the time: Friday's", &weekdays, none, At(4, 4, 29), true, At(1, 4, 30),
       At(4, 4, 30)},
      {"at the very time", &weekdays, At(1, 5, 0), At(4, 4, 30), true, At(4, 4, 30), At(5, 4, 30)},
      {"ran after today's time", &weekdays, At(4, 4, 31), At(4, 23, 0), false, none, At(5, 4, 30)},
      {"ran just before today's time", &weekdays, At(4, 4, 29), At(4, 4, 45), true, At(4, 4, 30), At(5, 4, 30)},
      {"ran on Friday, Sunday now: Saturday is not a day", &weekdays, At(1, 4, 40), At(3, 12, 0), false, none,
       At(4, 4, 30)},
      {"off over the weekend: one run on Monday", &weekdays, At(1, 4, 40), At(4, 8, 0), true, At(4, 4, 30),
       At(5, 4, 30)},
      {"off for weeks: one run", &weekdays, At(1, 4, 40) - days(30), At(4, 8, 0), true, At(4, 4, 30), At(5, 4, 30)},
      {"weekly, ran on Sunday", &sunday, At(3, 4, 10), At(9, 23, 59), false, none, At(10, 4, 0)},
      {"weekly, a week on", &sunday, At(3, 4, 10), At(10, 4, 0), true, At(10, 4, 0), At(17, 4, 0)},
      {"a last run in the future (the clock went back)", &sunday, At(20, 0, 0), At(10, 5, 0), false, none,
       At(17, 4, 0)},
      {"no day set", &never, none, At(4, 9, 0), false, none, none},
  };
  for (const Case& c : cases) {
    const tool::DueDecision d = tool::DecideDue(*c.schedule, c.last, c.now);
    EXPECT_EQ(d.due, c.due) << c.what;
    // Compared as optionals: a decision that is not due must leave this empty, while the next time
    // is still given unless the schedule has no day.
    EXPECT_EQ(d.dueSince, c.since) << c.what;
    EXPECT_EQ(d.next, c.next) << c.what;
  }
}

TEST(DueDecision, TimesAreShownAndHistoryStampsRead) {
  EXPECT_EQ(tool::LocalTimeText(At(5, 4, 30)), "2027-01-05 04:30");
  // Seconds are dropped, not rounded: 23:59:59 would otherwise show as the first of February.
  EXPECT_EQ(tool::LocalTimeText(At(31, 23, 59) + seconds(59)), "2027-01-31 23:59");
  // Only success is checked, since the local value depends on the zone of the machine running the
  // test.
  EXPECT_TRUE(tool::LocalTimeOfUtcStamp("2027-01-04T11:58:29.979Z").has_value());
  for (const char* bad : {"", "2027-01-04", "2027-13-04T11:58:29.979Z", "2027-01-04T11:58:29.979", "t1"})
    EXPECT_FALSE(tool::LocalTimeOfUtcStamp(bad).has_value()) << bad;
  // A stamp and the next second's are a second apart in any zone.
  EXPECT_EQ(*tool::LocalTimeOfUtcStamp("2027-01-04T11:58:30.000Z") - *tool::LocalTimeOfUtcStamp("2027-01-04T11:58:29.979Z"),
            seconds(1));
}

TEST(DueDecision, TheLastRunThatCountsIsTheNewestTuneUpNeitherRefusedNorInterrupted) {
  using tool::Json;
  // A null "interrupted" counts as a run that was not interrupted; the record t4 below holds an
  // object there instead.
  const Json ran = {{"time", "t1"}, {"entryPoint", "DoTask"}, {"interrupted", nullptr}};
  const Json reindex = {{"time", "t2"}, {"entryPoint", "ReindexClientra"}};
  const Json refused = {{"time", "t3"}, {"entryPoint", "DoTask"}, {"refused", true}};
  const Json interrupted = {{"time", "t4"}, {"entryPoint", "DoTask"}, {"interrupted", {{"signal", 2}}}};
  EXPECT_EQ(tool::LastTuneUpStamp({}), "");
  // Records go in oldest first. The three newer ones are passed over, for their entry point, the
  // refusal and the interruption, which leaves t1. The stamp is handed back as text, unparsed, so
  // short marks will do here.
  EXPECT_EQ(tool::LastTuneUpStamp({ran, reindex, refused, interrupted}), "t1");
  EXPECT_EQ(tool::LastTuneUpStamp({reindex, refused, interrupted}), "");
  const Json later = {{"time", "t5"}, {"entryPoint", "DoTask"}, {"interrupted", nullptr}};
  // With two runs that count, the later one wins, even when an interrupted one follows it.
  EXPECT_EQ(tool::LastTuneUpStamp({ran, later, interrupted}), "t5");
}

}  // namespace
