// cvdbrx run --if-due and --quiet, and cvdbrx schedule: on sample
// installations, the definitions written into a folder of the test's own
// (--into): no test writes into the user's or the system's units or tasks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.h"
#include "tool_test_support.h"

namespace {

using cvtest::Quote;

// The Windows program under wine (tests/windows.cmake) writes the task's
// XML where the Linux one writes the systemd units.
bool WindowsProgram() { return std::getenv("CVDBRX_TEST_HOST_PROGRAM") != nullptr; }

cvtest::RunResult Host(const std::string& args) {
  return cvtest::RunShell("env -u CVDBRX_ENCRYPTION_KEY " + Quote(cvtest::HostProgram()) + " --progress none " + args);
}

// A settings text with the value of `key` replaced.
std::string WithValue(const std::string& text, const std::string& key, const std::string& value) {
  const size_t at = text.find(key + "=");
  if (at == std::string::npos) return text;
  const size_t start = at + key.size() + 1;
  return text.substr(0, start) + value + text.substr(text.find_first_of("\r\n", start));
}

// UTF-16LE text of ASCII characters, as ASCII.
std::string Ascii(const std::string& utf16) {
  std::string out;
  for (size_t i = 2; i + 1 < utf16.size(); i += 2) out += utf16[i];
  return out;
}

class Scheduled : public ::testing::Test {
 protected:
  void Install(const std::string& under = "") {
    root_ = dir_.path() + under;
    if (!under.empty()) std::filesystem::create_directories(root_);
    root_ = root_.back() == '/' ? root_ : root_ + "/";
    cvtest::RunResult r = cvtest::SampleInstallation(root_, "--records 6");
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  cvtest::RunResult On(const std::string& args) { return Host("--install-dir " + Quote(root_) + " " + args); }
  std::vector<nlohmann::json> History() {
    std::vector<nlohmann::json> out;
    for (const std::string& line : cvtest::SplitLines(cvtest::ReadFile(root_ + "Common/cvdbrx-history.jsonl")))
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  void SetSchedule(const std::string& key, const std::string& value) {
    const std::string file = root_ + "CorTskSch18.ini";
    cvtest::WriteFile(file, WithValue(cvtest::ReadFile(file), key, value));
  }

  cvtest::TempDir dir_;
  std::string root_;
};

using RunIfDue = Scheduled;
using ScheduleCommand = Scheduled;

// The command the timer or the task starts: run --if-due --quiet.
TEST_F(RunIfDue, RunsWhenDueSayingOnlyWhatWasLeftUndoneThenNotUntilTheNextTime) {
  Install();
  // A table that fails (a directory where its new index goes) and a rescue
  // copy pending: each said, and nothing of what went well.
  const std::string index = root_ + "Clientra/EFMAIN.CDX";
  std::filesystem::remove(index);
  std::filesystem::create_directory(index);
  cvtest::WriteFile(root_ + "CY2018/ZZZ.jn1.rescue", "");
  // The sample's schedule: Sundays from 04:00; never run, so due.
  cvtest::RunResult r = On("run --if-due --quiet");
  EXPECT_EQ(r.exitCode, 5) << r.err << r.out;
  const std::vector<std::string> lines = cvtest::SplitLines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(cvtest::Slashed(lines[0]).rfind("table " + root_ + "Clientra/EFMAIN.DBF: failed: ", 0), 0u) << r.out;
  EXPECT_NE(cvtest::Slashed(lines[1]).find("ZZZ.jn1.rescue is a rescue copy pending"), std::string::npos) << r.out;
  EXPECT_EQ(lines[2].rfind("result ", 0), 0u) << r.out;
  std::vector<nlohmann::json> history = History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["schedule"]["due"], true) << history[0];
  EXPECT_EQ(history[0]["schedule"]["dayToRun"], "Sunday");
  EXPECT_EQ(history[0]["schedule"]["lastRun"], nullptr);
  EXPECT_TRUE(history[0]["schedule"]["nextDue"].is_string()) << history[0];

  // Run now (though not all went well): not due before next Sunday, and
  // nothing is done.
  r = On("run --if-due");
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  EXPECT_EQ(r.out.rfind("run: not due; last run ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("; next due "), std::string::npos) << r.out;
  r = On("run --if-due --quiet");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");  // nothing for a scheduler's mail
  r = On("--json run --if-due");
  ASSERT_EQ(r.exitCode, 0);
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["ran"], false);
  EXPECT_EQ(j["schedule"]["due"], false);
  EXPECT_TRUE(j["schedule"]["lastRun"].is_string()) << j;
  EXPECT_EQ(j["schedule"]["nextDue"], history[0]["schedule"]["nextDue"]) << j;
  EXPECT_EQ(History().size(), 1u);
}

TEST_F(RunIfDue, AScheduleWithNoDayOrThatCannotBeReadRunsNothing) {
  Install();
  SetSchedule("DayToRun", "0,0,0,0,0,0,0");
  cvtest::RunResult r = On("run --if-due");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("not due: the schedule (DayToRun 0,0,0,0,0,0,0) names no day"), std::string::npos) << r.out;
  SetSchedule("DayToRun", "Someday");
  r = On("run --if-due");
  EXPECT_EQ(r.exitCode, 3) << r.out;
  EXPECT_NE(r.err.find("run --if-due: the task's DayToRun 'Someday' is neither"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(root_ + "Common/cvdbrx-history.jsonl"));
}

TEST_F(ScheduleCommand, InstallShowAndRemoveTheDefinitionsOfAPathOfAnyCharacters) {
  // Spaces, quotes (not in a Windows name), a variable and a specifier.
  Install(WindowsProgram() ? "my office $HOME 100%" : "my office \"q\" $HOME 100%");
  const std::string units = dir_ / "units";
  cvtest::RunResult r = On("schedule install --into " + Quote(units));
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  std::string dir = root_.substr(0, root_.size() - 1);
  if (WindowsProgram()) {
    const std::string xml = Ascii(cvtest::ReadFile(units + "/cvdbrx-tuneup.xml"));
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-16\"?>", 0), 0u) << xml;
    // The installation as the Windows program names it (Z:\...).
    const std::string shown = cvtest::Backslashed(dir.substr(dir.rfind('/', dir.rfind('/') - 1)));
    EXPECT_NE(xml.find(shown + "&quot; &quot;run&quot; &quot;--if-due&quot; &quot;--quiet&quot;</Arguments>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<Command>"), std::string::npos);
  } else {
    std::string word;
    for (char c : dir) word += c == '"' ? std::string("\\\"") : c == '%' ? "%%" : c == '$' ? "$$" : std::string(1, c);
    const std::string service = cvtest::ReadFile(units + "/cvdbrx-tuneup.service");
    EXPECT_NE(service.find("\" \"--install-dir\" \"" + word + "\" \"run\" \"--if-due\" \"--quiet\"\n"), std::string::npos)
        << service;
    EXPECT_NE(cvtest::ReadFile(units + "/cvdbrx-tuneup.timer").find("\nOnCalendar=*:0/15\n"), std::string::npos);
    // systemd itself takes them, where it is installed: no escape or
    // specifier it does not know.
    if (cvtest::RunShell("command -v systemd-analyze").exitCode == 0) {
      const cvtest::RunResult v = cvtest::RunShell("cd " + Quote(units) +
                                                   " && systemd-analyze verify ./cvdbrx-tuneup.service ./cvdbrx-tuneup.timer");
      EXPECT_EQ(v.exitCode, 0) << v.err;
      EXPECT_EQ(v.err.find("cvdbrx-tuneup"), std::string::npos) << v.err;
    }
  }

  r = On("--json schedule show --into " + Quote(units));
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  nlohmann::json j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j["files"].size(), WindowsProgram() ? 1u : 2u) << j;
  EXPECT_FALSE(j["files"][0]["text"].is_null()) << j;
  EXPECT_EQ(j["schedule"]["due"], true);  // never run
  r = On("schedule show --into " + Quote(units));
  EXPECT_NE(r.out.find("by the task's schedule: due since "), std::string::npos) << r.out;

  // Another name, beside it; a name that cannot be a unit's is refused.
  ASSERT_EQ(On("schedule install --name office-b --into " + Quote(units)).exitCode, 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(units), {}), WindowsProgram() ? 2 : 4);
  r = On("schedule install --name 'a b' --into " + Quote(units));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("schedule install: the name 'a b' is not"), std::string::npos) << r.err;

  ASSERT_EQ(Host("schedule remove --into " + Quote(units)).exitCode, 0);
  ASSERT_EQ(Host("schedule remove --name office-b --into " + Quote(units)).exitCode, 0);
  EXPECT_TRUE(std::filesystem::is_empty(units));
  r = Host("schedule remove --into " + Quote(units));
  EXPECT_EQ(r.exitCode, 6);
  EXPECT_NE(r.err.find("no schedule cvdbrx-tuneup is installed"), std::string::npos) << r.err;
}

TEST_F(ScheduleCommand, APathTaskSchedulerWouldExpandAndANonInstallationGetNone) {
  const std::string units = dir_ / "units";
  cvtest::RunResult r = Host("--install-dir " + Quote(dir_.path()) + " schedule install --into " + Quote(units));
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_FALSE(std::filesystem::exists(units));
  Install("100% of 50%");
  r = On("schedule install --into " + Quote(units));
  if (WindowsProgram()) {
    EXPECT_EQ(r.exitCode, 6) << r.out;
    EXPECT_NE(r.err.find("Task Scheduler would read %NAME%"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(units));
  } else {
    EXPECT_EQ(r.exitCode, 0) << r.err;  // systemd's %% stands for it
  }
}

// Where a systemd user manager runs: the timer, made to fire at once by a
// drop-in of the test's, starts the run. Its units are linked from the
// test's folder into the manager's runtime folder, gone at the test's end.
TEST_F(ScheduleCommand, TheUserTimerStartsTheRunWhereAUserManagerRuns) {
  if (WindowsProgram()) GTEST_SKIP() << "systemd is Linux's";
  cvtest::RunResult state = cvtest::RunShell("systemctl --user is-system-running");
  const std::string said = state.out.substr(0, state.out.find('\n'));
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if ((said != "running" && said != "degraded") || runtime == nullptr)
    GTEST_SKIP() << "no systemd user manager here (systemctl --user is-system-running: '" << said << "')";
  Install();
  const std::string units = dir_ / "units";
  const std::string name = "cvdbrx-test-" + std::to_string(::getpid());
  ASSERT_EQ(On("schedule install --user --name " + name + " --into " + Quote(units)).exitCode, 0);
  const std::string dropIn = std::string(runtime) + "/systemd/user/" + name + ".timer.d";
  std::filesystem::create_directories(dropIn);
  cvtest::WriteFile(dropIn + "/soon.conf", "[Timer]\nOnActiveSec=1s\nAccuracySec=1ms\n");
  const std::string ctl = "systemctl --user ";
  ASSERT_EQ(cvtest::RunShell(ctl + "link --runtime " + Quote(units + "/" + name + ".service") + " " +
                             Quote(units + "/" + name + ".timer"))
                .exitCode,
            0);
  cvtest::RunResult started = cvtest::RunShell(ctl + "daemon-reload && " + ctl + "start " + name + ".timer");
  bool ran = false;
  // The manager's own clock fires it; the test waits for its record.
  for (int i = 0; i < 300 && !ran && started.exitCode == 0; ++i) {
    ran = std::filesystem::exists(root_ + "Common/cvdbrx-history.jsonl") &&
          cvtest::RunShell(ctl + "is-active --quiet " + name + ".service").exitCode != 0;
    if (!ran) ::usleep(100 * 1000);
  }
  cvtest::RunShell(ctl + "stop " + name + ".timer; " + ctl + "disable --runtime " + name + ".timer " + name +
                   ".service; rm -rf " + Quote(dropIn) + "; " + ctl + "daemon-reload");
  ASSERT_EQ(started.exitCode, 0) << started.err;
  ASSERT_TRUE(ran);
  const std::vector<nlohmann::json> history = History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["schedule"]["due"], true);
}

}  // namespace
