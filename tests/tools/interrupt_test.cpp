// Ctrl-C and SIGTERM during a run: the crash tests' copy of the program
// raises the signal itself at a chosen sleep or open (its waits pass at
// once), so each point is met the same way every time. The run stops after
// the table or journal it is on, cutting a wait short, writes its log entry,
// says how far it came and exits 128 + the signal; a second signal ends it
// at once.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.h"
#include "tool_test_support.h"

namespace {

using cvtest::Quote;

// Every file under the directories, with its bytes.
std::map<std::string, std::string> Files(const std::string& dir, const std::vector<std::string>& subs) {
  std::map<std::string, std::string> out;
  for (const std::string& sub : subs)
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir + sub))
      if (e.is_regular_file()) out[e.path().string()] = cvtest::ReadFile(e.path().string());
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text)
    if (c == '\n') out.push_back(line), line.clear();
    else line += c;
  if (!line.empty()) out.push_back(line);
  return out;
}

class Interrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    cvtest::RunResult r = cvtest::SampleInstallation(dir_.path(), "--records 4");
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // The command under the signal variables; hold: a file held with flock
  // for the length of the command.
  cvtest::RunResult Run(const std::string& signals, const std::string& command, const std::string& hold = "") {
    std::string line = hold.empty() ? "" : "exec 9<" + Quote(hold) + " && flock -x -n 9 && ";
    line += "env -u CVDBRX_ENCRYPTION_KEY CVDBRX_CRASH_NO_SLEEP=1 " + signals + " " +
            Quote(cvtest::BuildDir() + "/bin/cvdbrx-crash") + " --progress json --install-dir " +
            Quote(dir_.path()) + " " + command;
    return cvtest::RunShell(line);
  }
  std::string Log() {
    const std::string log = dir_ / "Common/CLTUNEUP.TXT";
    return std::filesystem::exists(log) ? cvtest::ReadFile(log) : std::string();
  }
  std::string Table(const std::string& name) { return dir_ / ("Clientra/" + name); }

  cvtest::TempDir dir_;
};

// The last line of --progress json is the result event with the exit code.
void ExpectResultEvent(const cvtest::RunResult& r, int exitCode) {
  const std::vector<std::string> lines = Lines(r.err);
  ASSERT_FALSE(lines.empty());
  const nlohmann::json last = nlohmann::json::parse(lines.back());
  EXPECT_EQ(last["event"], "result") << r.err;
  EXPECT_EQ(last["exitCode"], exitCode) << r.err;
}

TEST_F(Interrupt, AtTheStartNothingIsTouched) {
  const std::map<std::string, std::string> before = Files(dir_.path(), {"Clientra", "CY2018", "Common", "Save"});
  // Sleep 1 is the settle pause before the journals.
  cvtest::RunResult r = Run("CVDBRX_CRASH_SIGNAL=2 CVDBRX_CRASH_SIGNAL_SLEEP=1", "run");
  ASSERT_EQ(r.exitCode, 130) << r.err << r.out;
  ExpectResultEvent(r, 130);
  EXPECT_EQ(Lines(r.out).back().rfind("interrupted: 0 of ", 0), 0u) << r.out;
  std::map<std::string, std::string> after = Files(dir_.path(), {"Clientra", "CY2018", "Common", "Save"});
  // The log has its entry and the history its record; nothing else changed.
  const std::string log = dir_ / "Common/CLTUNEUP.TXT";
  EXPECT_NE(after[log], before.count(log) ? before.at(log) : "");
  const std::string history = dir_ / "Common/cvdbrx-history.jsonl";
  EXPECT_NE(after[history].find("\"interrupted\""), std::string::npos);
  std::map<std::string, std::string> expected = before;
  for (const std::string& ran : {log, history, dir_ / "Common/cvdbrx-run.lck"}) {
    after.erase(ran);
    expected.erase(ran);
  }
  EXPECT_EQ(after, expected);
}

TEST_F(Interrupt, DuringTheWaitForAHeldJournalNoTableIsTouched) {
  const std::string held = dir_ / "CY2018/Office/FRONTDESK.jn1";
  const std::map<std::string, std::string> before = Files(dir_.path(), {"Clientra"});
  const std::string heldBytes = cvtest::ReadFile(held);
  const size_t logBefore = Log().size();
  // Sleep 1 is the settle pause; sleep 2 the first wait for the journal.
  cvtest::RunResult r = Run("CVDBRX_CRASH_SIGNAL=2 CVDBRX_CRASH_SIGNAL_SLEEP=2", "run --json", held);
  ASSERT_EQ(r.exitCode, 130) << r.err << r.out;
  ExpectResultEvent(r, 130);
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["exitCode"], 130);
  EXPECT_EQ(j["interrupted"]["signal"], SIGINT);
  EXPECT_EQ(j["interrupted"]["tables"]["done"], 0);
  const int tables = j["interrupted"]["tables"]["total"];
  EXPECT_GT(tables, 10);
  EXPECT_EQ(j["interrupted"]["journals"]["done"], 0);
  // The wait was cut short: one wait, not the minute of retries.
  ASSERT_EQ(j["waits"].size(), 1u) << j["waits"];
  EXPECT_EQ(j["waits"][0]["waits"], 1);
  EXPECT_EQ(Files(dir_.path(), {"Clientra"}), before);
  EXPECT_EQ(cvtest::ReadFile(held), heldBytes);
  const std::string entry = Log().substr(logBefore);
  EXPECT_NE(entry.find("----No Clientra Files Updated--the tune-up was interrupted\r\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("    --Tune-up interrupted: 0 of " + std::to_string(tables) +
                       " tables done; the next run finishes the rest\r\n"),
            std::string::npos)
      << entry;
  EXPECT_NE(entry.find("    --Journal run interrupted: 0 of "), std::string::npos) << entry;
  // What follows the tables waits for the next run too.
  EXPECT_EQ(j["commonFiles"]["usersFileReset"], false);
  EXPECT_EQ(j["commonFiles"]["tempFilesDeleted"], 0);
}

TEST_F(Interrupt, SigtermInTheMiddleOfATableFinishesItAndStops) {
  // The first open of EFMAIN.DBF is its treatment's start.
  cvtest::RunResult r = Run("CVDBRX_CRASH_SIGNAL=15 CVDBRX_CRASH_SIGNAL_OPEN=EFMAIN.DBF", "run --json");
  ASSERT_EQ(r.exitCode, 143) << r.err << r.out;
  ExpectResultEvent(r, 143);
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["interrupted"]["signal"], SIGTERM);
  EXPECT_EQ(j["interrupted"].count("journals"), 0u);  // the journals were all done
  const int done = j["interrupted"]["tables"]["done"], total = j["interrupted"]["tables"]["total"];
  EXPECT_GE(done, 1);
  EXPECT_LT(done, total);
  int changed = 0;
  for (const nlohmann::json& t : j["tables"]) {
    changed += t["outcome"] == "changed";
    if (t["path"] == Table("EFMAIN.DBF")) {
      EXPECT_EQ(t["outcome"], "changed") << t;  // finished
      EXPECT_EQ(t["after"]["deleted"], 0) << t;
    }
  }
  EXPECT_LE(changed, done);
  EXPECT_NE(Log().find("    --Tune-up interrupted: " + std::to_string(done) + " of " + std::to_string(total) +
                       " tables done; the next run finishes the rest\r\n"),
            std::string::npos);
  EXPECT_NE(Log().find("----Clientra files partially updated\r\n"), std::string::npos);
}

TEST_F(Interrupt, DuringTheWaitForAHeldTableThatTableIsLeftAsItWas) {
  const std::string held = Table("EFMAIN.DBF");
  const std::string bytes = cvtest::ReadFile(held);
  // No journal is held: sleep 2 is the first wait for the table.
  cvtest::RunResult r = Run("CVDBRX_CRASH_SIGNAL=2 CVDBRX_CRASH_SIGNAL_SLEEP=2", "run", held);
  ASSERT_EQ(r.exitCode, 130) << r.err << r.out;
  ExpectResultEvent(r, 130);
  EXPECT_EQ(cvtest::ReadFile(held), bytes);
  EXPECT_NE(r.out.find(" tables done; run again to finish\n"), std::string::npos) << r.out;
  // Said once, as the last line.
  int said = 0;
  for (const std::string& line : Lines(r.out)) said += line.rfind("interrupted: ", 0) == 0;
  EXPECT_EQ(said, 1) << r.out;
  EXPECT_EQ(Lines(r.out).back().rfind("interrupted: ", 0), 0u) << r.out;
  // Nothing said of the table but the wait: no "Unable to open" for it.
  EXPECT_EQ(Log().find("Unable to open " + held), std::string::npos) << Log();
}

TEST_F(Interrupt, TheDirectEntryPointsStopTheSameWay) {
  struct Case {
    const char* what;
    std::string signals, command, hold;
    int exitCode;
    const char* said;
  } cases[] = {
      {"reindex, waiting for a held table", "CVDBRX_CRASH_SIGNAL=15 CVDBRX_CRASH_SIGNAL_SLEEP=1", "reindex",
       Table("EFMAIN.DBF"), 143, " tables done; run again to finish\n"},
      {"repair-journals, waiting for a held journal", "CVDBRX_CRASH_SIGNAL=2 CVDBRX_CRASH_SIGNAL_SLEEP=1",
       "repair-journals", dir_ / "CY2018/Office/FRONTDESK.jn1", 130, "interrupted: 0 of "},
      {"compact-journals, at a journal's open", "CVDBRX_CRASH_SIGNAL=2 CVDBRX_CRASH_SIGNAL_OPEN=.jn1",
       "compact-journals", "", 130, " journals done; run again to finish\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = c.hold.empty() ? "" : cvtest::ReadFile(c.hold);
    cvtest::RunResult r = Run(c.signals, c.command, c.hold);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err << r.out;
    ExpectResultEvent(r, c.exitCode);
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    if (!c.hold.empty()) {
      EXPECT_EQ(cvtest::ReadFile(c.hold), bytes);
    }
  }
}

TEST_F(Interrupt, ASecondSignalEndsTheRunAtOnce) {
  const size_t logBefore = Log().size();
  // Both at opens of the same table: the second in the middle of its
  // treatment.
  cvtest::RunResult r = Run("CVDBRX_CRASH_SIGNAL=2,2 CVDBRX_CRASH_SIGNAL_OPEN=EFMAIN.DBF", "run --json");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(r.out, "");  // ended by the signal: nothing printed, no entry
  EXPECT_EQ(Log().size(), logBefore);
  // Nothing is lost: the next run finishes every table.
  cvtest::RunResult again = cvtest::RunShell("env -u CVDBRX_ENCRYPTION_KEY " + Quote(cvtest::HostProgram()) +
                                             " --progress none --install-dir " + Quote(dir_.path()) + " run --json");
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(nlohmann::json::parse(again.out)["interrupted"], nullptr);
}

}  // namespace
