// The run history file and the running program's status file, in-process.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "platform/os/activity.h"
#include "test_support.h"
#include "tools/run_activity.h"
#include "tools/run_history.h"
#include "tools/run_status.h"

namespace {

using tool::Json;

// The result is what tells one report from another; the tests below pass the loop index or the
// record's number and read it back.
Json Report(int result) { return {{"result", result}, {"exitCode", 0}, {"seconds", 1.5}}; }

TEST(RunHistory, RecordsAreAppendedKeptToTheBoundAndACutOffLineIsDropped) {
  cvtest::TempDir dir;
  // The history's path is made from the log's: same directory, a file name of its own.
  const std::string path = tool::HistoryPath(dir / "CLTUNEUP.TXT");
  EXPECT_EQ(path, dir / "cvdbrx-history.jsonl");
  // A history that does not exist yet reads as empty.
  EXPECT_TRUE(tool::ReadRunHistory(path).empty());
  std::string error;
  // Five appends with a bound of 3 records: t0 and t1 are dropped, so the first record left is t2
  // and the third is t4, with result 4.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(tool::AppendRunHistory(path, "t" + std::to_string(i), "DoTask", "run", Report(i), &error, 3)) << error;
  std::vector<Json> records = tool::ReadRunHistory(path);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["time"], "t2");
  EXPECT_EQ(records[2]["result"], 4);
  // The record's own fields first, then the report's, one object a line.
  EXPECT_EQ(records[2].begin().key(), "time");
  EXPECT_EQ(records[2]["entryPoint"], "DoTask");
  EXPECT_EQ(cvtest::SplitLines(cvtest::ReadFile(path)).size(), 3u);

  // A crash in the middle of an append leaves a line without its end; a
  // line that is not a record is passed over by readers.
  cvtest::WriteFile(path, cvtest::ReadFile(path) + "not json\n{\"time\":\"t9\",\"resu");
  EXPECT_EQ(tool::ReadRunHistory(path).size(), 3u);
  // The bound of 10 drops nothing here, so three records become four. The cut-off line has to go
  // before t5 is written: joined to it, t5 would make one unreadable line and be lost.
  ASSERT_TRUE(tool::AppendRunHistory(path, "t5", "ReindexClientra", "reindex", Report(5), &error, 10)) << error;
  records = tool::ReadRunHistory(path);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[3]["time"], "t5");
  // Ending the fragment with a line break would not be enough; it must be gone from the file.
  EXPECT_EQ(cvtest::ReadFile(path).find("\"resu\n"), std::string::npos);
  EXPECT_EQ(cvtest::ReadFile(path).back(), '\n');

  // The byte bound: a tenth more than needed goes, the newest stay.
  const size_t lineBytes = cvtest::SplitLines(cvtest::ReadFile(path)).back().size() + 1;  // t5
  // The count bound of 1000 is out of reach, so only bytes matter. t4 and t6 have shorter names
  // than t5, so t4, t5 and t6 together would fit in three times t5's line; the extra tenth is what
  // pushes t4 out and leaves two records.
  ASSERT_TRUE(tool::AppendRunHistory(path, "t6", "DoTask", "run", Report(6), &error, 1000, 3 * lineBytes)) << error;
  records = tool::ReadRunHistory(path);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["time"], "t5");
  EXPECT_EQ(records[1]["time"], "t6");
}

TEST(RunHistory, OneLineARun) {
  // The unchanged table counts among the 3 but is not named, and journals are counted by their
  // entries, even empty ones.
  const Json run = {{"time", "2027-01-04T10:00:00.000Z"}, {"entryPoint", "DoTask"}, {"exitCode", 5}, {"result", 0},
                    {"tables", {{{"outcome", "changed"}}, {{"outcome", "failed"}}, {{"outcome", "unchanged"}}}},
                    {"journals", {{"files", Json::array({Json::object(), Json::object()})}}},
                    {"waits", {{{"path", "/cy/A.jn1"}}}},
                    {"seconds", 2.5}};
  EXPECT_EQ(tool::HistoryLine(run),
            "2027-01-04T10:00:00.000Z  DoTask  exit 5, result 0; 3 tables (1 changed, 1 failed); 2 journals; "
            "waited for 1 file; 2.5 s");
}

TEST(RunStatus, TheRunningProgramSaysTableAndWaitAndACrashIsToldFromARun) {
  cvtest::TempDir dir;
  const std::string log = dir / "CLTUNEUP.TXT";
  // With no status file there is neither a running program nor a stale one.
  EXPECT_FALSE(tool::ReadRunStatus(log).running);
  EXPECT_FALSE(tool::ReadRunStatus(log).stale);
  {
    tool::RunStatusScope scope(log, "DoTask", 3);
    ASSERT_TRUE(scope.owned());
    tool::RunStatus s = tool::ReadRunStatus(log);
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s.status["phase"], "starting");
    {
      // A second run meanwhile keeps no status of its own.
      tool::RunStatusScope other(log, "ReindexClientra", 9);
      EXPECT_FALSE(other.owned());
    }
    // Read after the second scope has ended: neither its start nor its end may disturb the owner's
    // status.
    EXPECT_EQ(tool::ReadRunStatus(log).status["entryPoint"], "DoTask");

    tool::RunActivityScope activity;  // what the library tells reaches the status
    // A table told twice running counts once: A, A, B stands at table 2 of the 3 given to the
    // scope.
    platform::NoteTable("/data/A.DBF");
    platform::NoteTable("/data/A.DBF");
    platform::NoteTable("/data/B.DBF");
    platform::NoteWait("/data/B.DBF", "opening", "held by another program", 2, 20);
    s = tool::ReadRunStatus(log);
    EXPECT_EQ(s.status["table"], 2);
    EXPECT_EQ(s.status["tables"], 3);
    EXPECT_EQ(s.status["waitingFor"]["path"], "/data/B.DBF");
    const std::string text = tool::RunStatusText(s);
    EXPECT_NE(text.find("table 2 of 3: /data/B.DBF"), std::string::npos) << text;
    EXPECT_NE(text.find("waiting for /data/B.DBF (held by another program), attempt 2 of 20"), std::string::npos)
        << text;
    // Going on to the next table ends the wait, so its entry must leave the status.
    platform::NoteTable("/data/C.DBF");
    EXPECT_FALSE(tool::ReadRunStatus(log).status.contains("waitingFor"));
  }
  // A scope that ends in order leaves nothing stale behind.
  tool::RunStatus s = tool::ReadRunStatus(log);
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.stale);
  EXPECT_EQ(tool::RunStatusText(s), "no run is going on\n");

  // What a killed run leaves: its status, its lock free.
  cvtest::WriteFile(tool::RunStatusPath(log),
                    R"({"entryPoint":"DoTask","started":"T","phase":"tables","table":4,"tables":9,"path":"/d/E.DBF"})");
  // The status is there but no program holds the lock: that pair is what reads as stale rather
  // than running.
  s = tool::ReadRunStatus(log);
  EXPECT_FALSE(s.running);
  EXPECT_TRUE(s.stale);
  EXPECT_NE(tool::RunStatusText(s).find("ended without finishing, at table 4 of 9: /d/E.DBF"), std::string::npos)
      << tool::RunStatusText(s);
}

}  // namespace
