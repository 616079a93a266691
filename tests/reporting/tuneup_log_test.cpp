// The tune-up log: the bytes of each kind of entry, appending across runs,
// the path rule and the time stamp's format.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "platform/framework/app.h"
#include "platform/framework/exceptions.h"
#include "platform/framework/text_file.h"
#include "platform/os/path.h"
#include "reporting/tuneup_log.h"
#include "res/strings.h"
#include "tasks/reindex_task.h"
#include "test_support.h"

namespace {

// Builds known local times, appends entries to a tune-up log in a temporary directory and compares
// the whole file byte for byte. The fixture makes the string table current, so message ids
// resolve, and replaces the clock with a fixed time. Run opens, appends and closes as one tune-up
// would, while Log reads the result back. The clock source is shared by the process, so TearDown
// puts the system's back. The weekday is passed by hand because nothing here derives it from the
// date.
std::tm LocalTime(int year, int month, int day, int hour, int minute, int weekday) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_wday = weekday;
  return t;
}

class TuneUpLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.strings = &res::LibraryStrings();
    guard_ = std::make_unique<platform::ModuleStateGuard>(&state_);
    SetTime(LocalTime(2024, 3, 4, 21, 5, 1));
    path_ = reporting::TuneUpLogPath(dir_.path() + "common");
    // The directory has to exist before the first Run, since opening the log does not create it.
    platform::DefaultEnv()->CreateDirectory(dir_.path() + "common");
  }
  void TearDown() override { reporting::SetLocalTimeSource(nullptr); }

  void SetTime(std::tm t) {
    // The lambda holds its own copy of t, because it is called long after SetTime has returned.
    reporting::SetLocalTimeSource([t](std::tm* out) {
      *out = t;
      return true;
    });
  }

  // One run's use of the log: open, one append, flush, close.
  void Run(uint16_t id, const char* text, bool details) {
    // The log is opened exclusively, so it must be closed here before a second Run in the same
    // test can open it.
    platform::TextFile log;
    reporting::OpenTuneUpLog(log, path_);
    task_.AppendLogEntry(log, id, text, details);
    log.Flush();
    log.Close();
  }

  std::string Log() { return cvtest::ReadFile(path_); }

  cvtest::TempDir dir_;
  platform::ModuleState state_;
  std::unique_ptr<platform::ModuleStateGuard> guard_;
  zDllReIndexClientra task_;
  std::string path_;
};

// The fixture's 21:05 with weekday 1 becomes "09:05 PM" and "Monday". The line end is included, so
// a message line can follow directly.
constexpr char kStamp[] = "Monday, Mar 04, 2024 @ 09:05 PM\r\n";

TEST_F(TuneUpLogTest, ASuccessfulRunWritesTheStampAndTheMessage) {
  Run(212, nullptr, false);
  EXPECT_EQ(Log(), std::string(kStamp) + "----Clientra reindex successful!\r\n");
}

TEST_F(TuneUpLogTest, APartialRunListsEachFailureInOrder) {
  // The failure texts carry no indent, dashes or line end; the append adds them around each one.
  task_.failureList = {"Unable to open /data/efmain.dbf", "Unable to open /data/EFDEP.DBF"};
  Run(210, nullptr, true);
  EXPECT_EQ(Log(), std::string(kStamp) +
                       "----Clientra files partially updated\r\n"
                       "    --Unable to open /data/efmain.dbf\r\n"
                       "    --Unable to open /data/EFDEP.DBF\r\n");
}

TEST_F(TuneUpLogTest, MessageLineCases) {
  // A nonzero id decides the message and text is then ignored; text counts only with id 0. When
  // neither yields a message, the four dashes and the line end are still written.
  const struct {
    uint16_t id;
    const char* text;
    bool details;
    const char* line;
  } cases[] = {
      {207, nullptr, false, "----Unable to Scan the Common Directory\r\n"},
      {0, "No Clientra Files Updated--Corvantis is running", false,
       "----No Clientra Files Updated--Corvantis is running\r\n"},
      {0, nullptr, false, "----\r\n"},
      {212, "ignored when an id is given", false, "----Clientra reindex successful!\r\n"},
      {9999, nullptr, false, "----\r\n"},  // an id the table lacks
      {212, nullptr, true, "----Clientra reindex successful!\r\n"},  // details asked, none there
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Runs append, so without this the file would still hold the entries of earlier cases and the
    // comparison of the whole file would fail.
    platform::DefaultEnv()->RemoveFile(path_);
    Run(c.id, c.text, c.details);
    EXPECT_EQ(Log(), std::string(kStamp) + c.line);
  }
  // Failures present but not asked for stay out.
  platform::DefaultEnv()->RemoveFile(path_);
  task_.failureList = {"Unable to open x.dbf"};
  Run(212, nullptr, false);
  EXPECT_EQ(Log(), std::string(kStamp) + "----Clientra reindex successful!\r\n");
}

TEST_F(TuneUpLogTest, StampLineFollowsTheSwitchAndSurvivesAFailedClock) {
  // With the switch at 0 the stamp line goes entirely, its line end included. A clock that fails
  // with the switch on leaves an empty line instead, as the second half shows.
  task_.timeStamp = 0;
  Run(212, nullptr, false);
  EXPECT_EQ(Log(), "----Clientra reindex successful!\r\n");

  platform::DefaultEnv()->RemoveFile(path_);
  task_.timeStamp = 1;
  reporting::SetLocalTimeSource([](std::tm*) { return false; });
  Run(212, nullptr, false);
  EXPECT_EQ(Log(), "\r\n----Clientra reindex successful!\r\n");
}

TEST_F(TuneUpLogTest, RunsAppendAndNeverTruncate) {
  cvtest::WriteFile(path_, "written by an older release\r\n");
  Run(212, nullptr, false);
  // Holds the older line as well as the first entry, so the later comparison proves that both
  // survive the second run unchanged.
  std::string first = Log();
  SetTime(LocalTime(2024, 3, 5, 8, 30, 2));
  task_.failureList = {"Unable to open a.dbf"};
  Run(210, nullptr, true);
  EXPECT_EQ(Log(), first +
                       "Tuesday, Mar 05, 2024 @ 08:30 AM\r\n"
                       "----Clientra files partially updated\r\n"
                       "    --Unable to open a.dbf\r\n");
  EXPECT_EQ(Log().rfind("written by an older release\r\n", 0), 0u);
}

TEST_F(TuneUpLogTest, WhatTheJournalRunCouldNotDoFollowsEveryEntry) {
  // Notices are written even when details is false, and after the failures when both are present.
  // They stay in task_ from one append to the next, so the second entry repeats the same line.
  task_.journalNotices = {"Journal /cy/a.jn1 left as it was: its rescue copy could not be saved (disk full)"};
  Run(212, nullptr, false);
  task_.failureList = {"Unable to open a.dbf"};
  Run(210, nullptr, true);
  const std::string notice = "    --Journal /cy/a.jn1 left as it was: its rescue copy could not be saved (disk full)\r\n";
  EXPECT_EQ(Log(), std::string(kStamp) + "----Clientra reindex successful!\r\n" + notice + kStamp +
                       "----Clientra files partially updated\r\n    --Unable to open a.dbf\r\n" + notice);
}

TEST_F(TuneUpLogTest, AnEntryGoesToTheEndWhereverTheFileStood) {
  cvtest::WriteFile(path_, "0123456789\r\n");
  platform::TextFile log;
  reporting::OpenTuneUpLog(log, path_);
  // Puts the position inside the digits. An append that wrote there would overwrite from the "2"
  // on; the expected text keeps all twelve bytes and adds the entry behind them.
  log.Seek(2);
  task_.AppendLogEntry(log, 212, nullptr, false);
  log.Close();
  EXPECT_EQ(Log(), std::string("0123456789\r\n") + kStamp + "----Clientra reindex successful!\r\n");
}

TEST_F(TuneUpLogTest, PathAlwaysInsertsTheSeparator) {
  std::string dir = dir_.path() + "common";
  // The system's separator: '\\' on Windows.
  const std::string sep(1, platform::kPathSeparator);
  EXPECT_EQ(reporting::TuneUpLogPath(dir), dir + sep + "CLTUNEUP.TXT");
  EXPECT_EQ(reporting::TuneUpLogPath(dir + "/"), dir + "/" + sep + "CLTUNEUP.TXT");
  EXPECT_EQ(reporting::TuneUpLogPath(""), sep + "CLTUNEUP.TXT");
  // The doubled separator names the same file.
  Run(212, nullptr, false);
  path_ = reporting::TuneUpLogPath(dir + "/");
  Run(207, nullptr, false);
  EXPECT_EQ(cvtest::ReadFile(dir + "/CLTUNEUP.TXT"), std::string(kStamp) + "----Clientra reindex successful!\r\n" +
                                                         kStamp + "----Unable to Scan the Common Directory\r\n");
}

TEST_F(TuneUpLogTest, OpeningFailsWithAFileExceptionAndIsExclusive) {
  platform::TextFile log;
  EXPECT_THROW(reporting::OpenTuneUpLog(log, dir_.path() + "missing/CLTUNEUP.TXT"), platform::FileException);
  // The failed open must not have created the missing directory on its way.
  EXPECT_FALSE(platform::DefaultEnv()->FileExists(dir_.path() + "missing"));

  // The object whose open just failed is used again, and it keeps the file open while the second
  // one tries.
  reporting::OpenTuneUpLog(log, path_);
  platform::TextFile second;
  try {
    reporting::OpenTuneUpLog(second, path_);
    ADD_FAILURE() << "a second run opened the log meanwhile";
  } catch (const platform::FileException& e) {
    EXPECT_EQ(e.cause(), platform::FileException::kSharingViolation);
  }
}

TEST(TuneUpLogTimeStamp, TwelveHourClockAndTwoDigitFields) {
  // Covers the edges of the twelve-hour clock: hour 0 prints as 12 AM, hour 12 as 12 PM and hour
  // 23 as 11 PM. The September row shows day, hour and minute padded to two digits.
  const struct {
    std::tm t;
    const char* text;
  } cases[] = {
      {LocalTime(2024, 1, 1, 0, 0, 1), "Monday, Jan 01, 2024 @ 12:00 AM"},
      {LocalTime(2024, 6, 15, 12, 0, 6), "Saturday, Jun 15, 2024 @ 12:00 PM"},
      {LocalTime(2025, 12, 31, 23, 59, 3), "Wednesday, Dec 31, 2025 @ 11:59 PM"},
      {LocalTime(1999, 9, 9, 9, 9, 4), "Thursday, Sep 09, 1999 @ 09:09 AM"},
  };
  for (const auto& c : cases) EXPECT_EQ(reporting::FormatLogTimeStamp(c.t), c.text);
}

TEST_F(TuneUpLogTest, WithoutASourceTheSystemsLocalTimeIsUsed) {
  reporting::SetLocalTimeSource(nullptr);
  auto now = [] {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return reporting::FormatLogTimeStamp(local);
  };
  // The minute may turn during the run.
  const std::string before = now();
  Run(212, nullptr, false);
  const std::string after = now();
  std::string log = Log();
  size_t end = log.find("\r\n");
  ASSERT_NE(end, std::string::npos);
  std::string stamp = log.substr(0, end);
  EXPECT_FALSE(stamp.empty());
  // The stamp has no seconds, so before and after differ only if a minute turned in between, and
  // the entry must then match one of them.
  EXPECT_TRUE(stamp == before || stamp == after) << stamp;
  EXPECT_EQ(log.substr(end), "\r\n----Clientra reindex successful!\r\n");
}

}  // namespace
