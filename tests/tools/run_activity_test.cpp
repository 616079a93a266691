#include <gtest/gtest.h>

#include <cstdlib>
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
    platform::NoteWait("/cy/FRONTDESK.jn1", "loading", "held by another program", 3, 20);
    platform::NoteWait("/cy/FRONTDESK.jn1", "loading", "held by another program", 4, 20);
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
  EXPECT_EQ(out["waits"][0]["loops"][0]["step"], "loading");
  EXPECT_EQ(out["waits"][0]["loops"][0]["attempts"], 5);
  EXPECT_NE(tool::RunActivityText(seen, true).find("/cy/FRONTDESK.jn1: held by another program; loading: 5 attempts"),
            std::string::npos)
      << tool::RunActivityText(seen, true);
}

// Two loops waiting for one file are told apart, each with the attempts it
// made: a probe's 61 and a load's 21, not "80 waits of at most 21".
TEST(RunActivity, EachLoopIsCountedOnItsOwn) {
  UseProgress("none");
  tool::RunActivity seen;
  {
    tool::RunActivityScope scope;
    for (int a = 1; a <= 60; ++a) platform::NoteWait("/cy/F.jn1", "probing", "held by another program", a, 61);
    for (int a = 1; a <= 20; ++a) platform::NoteWait("/cy/F.jn1", "loading", "held by another program", a, 21);
    // A table's open waits after its last attempt too; two rounds of it.
    for (int round = 0; round < 2; ++round)
      for (int a = 1; a <= 6; ++a) platform::NoteWait("/d/T.DBF", "opening", "held by another program", a, 6);
    seen = scope.Result();
  }
  ASSERT_EQ(seen.waits.size(), 2u);
  EXPECT_EQ(seen.waits[0].waits, 80);
  EXPECT_EQ(tool::WaitLoopsText(seen.waits[0]), "probing: 61 attempts (at most 61); loading: 21 attempts (at most 21)");
  EXPECT_EQ(tool::WaitLoopsText(seen.waits[1]), "opening: 12 attempts in 2 rounds of at most 6");
}

// What the library tells of each table and journal is kept per path; a
// journal's failure is not hidden by a later "done" for it.
TEST(RunActivity, ResultsAreKeptPerPath) {
  UseProgress("none");
  tool::RunActivity seen;
  {
    tool::RunActivityScope scope;
    platform::NoteTableResult("/d/A.DBF", 0, "");
    platform::NoteTableResult("/d/B.DBF", -61, "the file is in use by another program: /d/B.DBF");
    platform::NoteJournalResult("/cy/F.jn1", platform::kJournalLeftAlone, "Journal /cy/F.jn1 left as it was");
    platform::NoteJournalResult("/cy/F.jn1", platform::kJournalDone, "");
    platform::NoteJournalResult("/cy/G.jn1", platform::kJournalDone, "");
    platform::NoteJournalResult("/cy/G.jn1", platform::kJournalHeld, "held");
    seen = scope.Result();
  }
  ASSERT_NE(seen.TableResult("/d/A.DBF"), nullptr);
  EXPECT_EQ(seen.TableResult("/d/A.DBF")->outcome, "done");
  EXPECT_EQ(seen.TableResult("/d/B.DBF")->outcome, "failed");
  EXPECT_EQ(seen.TableResult("/d/B.DBF")->code, -61);
  EXPECT_EQ(seen.TableResult("/d/C.DBF"), nullptr);
  EXPECT_EQ(seen.JournalResult("/cy/F.jn1")->outcome, "left alone");
  EXPECT_EQ(seen.JournalResult("/cy/G.jn1")->outcome, "held");
  EXPECT_EQ(tool::RunActivityText(seen, true, false), "usage report:    not configured\n");
}

TEST(RunActivity, TerminalShowsAWaitInPlaceAndTakesItOffAfterTheCall) {
  // A terminal that takes escapes erases the rest of the line; a dumb one
  // (or none named) gets blanks, and no escape byte.
  const char* term = std::getenv("TERM");
  const std::string saved = term ? term : "";
  const std::string line = "waiting for FRONTDESK.jn1, held by another program, attempt 3 of 20";
  for (const char* kind : {"xterm", "dumb"}) {
    SCOPED_TRACE(kind);
#ifdef _WIN32
    _putenv_s("TERM", kind);
    // A console takes no escape codes unless asked to: blanks wipe the line.
    const bool escapes = false;
#else
    setenv("TERM", kind, 1);
    const bool escapes = std::string(kind) == "xterm";
#endif
    UseProgress("tty");
    cvtest::CapturedStderr captured;
    {
      tool::RunActivityScope scope;
      platform::NoteWait("/cy/FRONTDESK.jn1", "loading", "held by another program", 3, 20);
    }
    const std::string shown = captured.Take();
    UseProgress("none");
    if (escapes) EXPECT_EQ(shown, "\r" + line + "\x1b[K\r\x1b[K");
    else EXPECT_EQ(shown, "\r" + line + "\r" + std::string(line.size(), ' ') + "\r");
  }
#ifdef _WIN32
  _putenv_s("TERM", saved.c_str());
#else
  if (term) setenv("TERM", saved.c_str(), 1);
  else unsetenv("TERM");
#endif
}

TEST(RunActivity, NothingToldNothingReported) {
  UseProgress("none");
  cvtest::CapturedStderr captured;
  tool::RunActivity seen;
  {
    tool::RunActivityScope scope;
    platform::NoteWait("/cy/A.jn1", "loading", "held by another program", 1, 2);
    seen = scope.Result();
  }
  EXPECT_EQ(captured.Take(), "");
  EXPECT_EQ(seen.waits.size(), 1u);  // recorded for the outcome even when not shown
  EXPECT_EQ(tool::RunActivityText(tool::RunActivity{}, false), "");
  EXPECT_EQ(tool::RunActivityText(tool::RunActivity{}, true), "usage report:    not attempted\n");
}

// A usage report the library set out on and withheld: the outcome says why,
// as text, as JSON and as a JSON progress event.
TEST(RunActivity, AWithheldUsageReportSaysWhy) {
  UseProgress("json");
  cvtest::CapturedStderr captured;
  tool::RunActivity seen;
  {
    tool::RunActivityScope scope;
    platform::NoteUsageReport();
    platform::NoteUsageReportWithheld("not sent: CaFile is set");
    seen = scope.Result();
  }
  const std::string shown = captured.Take();
  UseProgress("none");
  EXPECT_NE(shown.find("\"event\":\"usage report withheld\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"reason\":\"not sent: CaFile is set\""), std::string::npos) << shown;
  EXPECT_EQ(tool::RunActivityText(seen, true), "usage report:    attempted, not sent: CaFile is set\n");
  tool::Json out;
  tool::AddRunActivityJson(seen, true, &out);
  EXPECT_EQ(out["usageReport"], (tool::Json{{"attempted", true},
                                            {"configured", true},
                                            {"text", "attempted"},
                                            {"withheld", "not sent: CaFile is set"}}));
}
