#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "platform/os/activity.h"
#include "test_support.h"
#include "tools/command.h"
#include "tools/run_activity.h"

namespace {

void UseProgress(const std::string& mode) {
  for (const tool::GlobalOption& o : tool::GlobalOptions())
    if (o.name == "progress") {
      std::string error;
      ASSERT_TRUE(o.apply(mode, &error)) << error;
      return;
    }
  FAIL() << "no --progress option";
}

}  // namespace

TEST(RunActivity, JsonProgressShowsWaitsAndTablesAsTheyComeAndTheOutcomeKeepsThem) {
  UseProgress("json");
  tool::RunActivity seen;
  cvtest::CapturedStderr captured;
  {
    tool::RunActivityScope scope;
    platform::NoteTable("/data/EFMAIN.DBF");
    platform::NoteWait("/cy/FRONTDESK.jn1", "held by another program", 3, 20);
    platform::NoteWait("/cy/FRONTDESK.jn1", "held by another program", 4, 20);
    platform::NoteUsageReport();
    seen = scope.Result();
  }
  platform::NoteTable("/data/AFTER.DBF");  // the scope is over: not seen
  const std::vector<std::string> lines = [&captured] {
    std::vector<std::string> out;
    std::string all = captured.Take(), line;
    for (char c : all)
      if (c == '\n') out.push_back(line), line.clear();
      else line += c;
    return out;
  }();
  UseProgress("none");
  ASSERT_EQ(lines.size(), 4u);
  const tool::Json table = tool::Json::parse(lines[0]);
  EXPECT_EQ(table["event"], "table");
  EXPECT_EQ(table["path"], "/data/EFMAIN.DBF");
  EXPECT_TRUE(table.contains("time"));
  const tool::Json wait = tool::Json::parse(lines[1]);
  EXPECT_EQ(wait["event"], "wait");
  EXPECT_EQ(wait["path"], "/cy/FRONTDESK.jn1");
  EXPECT_EQ(wait["attempt"], 3);
  EXPECT_EQ(wait["maximum"], 20);
  EXPECT_EQ(wait["text"], "waiting for FRONTDESK.jn1, held by another program, attempt 3 of 20");
  EXPECT_EQ(tool::Json::parse(lines[3])["event"], "usage report");

  ASSERT_EQ(seen.waits.size(), 1u);
  EXPECT_EQ(seen.waits[0].path, "/cy/FRONTDESK.jn1");
  EXPECT_EQ(seen.waits[0].waits, 2);
  EXPECT_TRUE(seen.usageReportAttempted);
  tool::Json out = tool::Json::object();
  tool::AddRunActivityJson(seen, true, &out);
  EXPECT_EQ(out["waits"][0]["waits"], 2);
  EXPECT_EQ(out["usageReport"]["attempted"], true);
  EXPECT_NE(tool::RunActivityText(seen, true).find("/cy/FRONTDESK.jn1: held by another program; waited 2 times"),
            std::string::npos);
}

TEST(RunActivity, TerminalShowsAWaitInPlaceAndTakesItOffAfterTheCall) {
  UseProgress("tty");
  cvtest::CapturedStderr captured;
  {
    tool::RunActivityScope scope;
    platform::NoteWait("/cy/FRONTDESK.jn1", "held by another program", 3, 20);
  }
  const std::string shown = captured.Take();
  UseProgress("none");
  const std::string line = "waiting for FRONTDESK.jn1, held by another program, attempt 3 of 20";
#ifdef _WIN32
  // A console takes no escape codes unless asked to: blanks wipe the line.
  EXPECT_EQ(shown, "\r" + line + "\r" + std::string(line.size(), ' ') + "\r");
#else
  EXPECT_EQ(shown, "\r" + line + "\x1b[K\r\x1b[K");
#endif
}

TEST(RunActivity, NothingToldNothingReported) {
  UseProgress("none");
  cvtest::CapturedStderr captured;
  tool::RunActivity seen;
  {
    tool::RunActivityScope scope;
    platform::NoteWait("/cy/A.jn1", "held by another program", 1, 2);
    seen = scope.Result();
  }
  EXPECT_EQ(captured.Take(), "");
  EXPECT_EQ(seen.waits.size(), 1u);  // recorded for the outcome even when not shown
  EXPECT_EQ(tool::RunActivityText(tool::RunActivity{}, false), "");
  EXPECT_EQ(tool::RunActivityText(tool::RunActivity{}, true), "usage report:    not attempted\n");
}
