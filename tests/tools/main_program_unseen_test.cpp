// Where the window search cannot see other programs (no display, as under
// cron), the main program cannot be looked for: check says it cannot tell,
// and run says so on standard error and in its log entry and goes on as
// when the window is not there. The test programs run without DISPLAY
// (test_main.cpp); with a display the run says nothing of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "test_support.h"
#include "tool_test_support.h"
#include "x11_display.h"

namespace {

using cvtest::Quote;

cvtest::RunResult Host(const std::string& env, const std::string& dir, const std::string& args) {
  return cvtest::RunShell("env -u CVDBRX_ENCRYPTION_KEY " + env + " " + Quote(cvtest::HostProgram()) +
                          " --progress none --install-dir " + Quote(dir) + " " + args);
}

bool LogSays(const nlohmann::json& run, const std::string& line) {
  for (const nlohmann::json& l : run["logEntry"])
    if (l == line) return true;
  return false;
}

TEST(MainProgramUnseen, WithoutADisplayCheckCannotTellAndTheRunSaysSoAndGoesOn) {
  cvtest::TempDir dir;
  ASSERT_EQ(cvtest::SampleInstallation(dir.path(), "--records 2").exitCode, 0);
  cvtest::RunResult r = Host("", dir.path(), "check");
  EXPECT_NE(r.out.find("main program:      cannot tell: no display: DISPLAY is not set (a tune-up now goes on as "
                       "if it were not running)\n"),
            std::string::npos)
      << r.out;
  r = Host("", dir.path(), "check --json");
  const nlohmann::json check = nlohmann::json::parse(r.out);
  EXPECT_EQ(check["mainProgramRunning"], nullptr);
  EXPECT_EQ(check["mainProgramCannotTell"], "no display: DISPLAY is not set");

  r = Host("", dir.path(), "run --json");
  EXPECT_NE(r.err.find("cvdbrx: run: Main program not looked for: no display: DISPLAY is not set\n"),
            std::string::npos)
      << r.err;
  const nlohmann::json run = nlohmann::json::parse(r.out);
  EXPECT_TRUE(LogSays(run, "    --Main program not looked for: no display: DISPLAY is not set")) << run["logEntry"];
  int changed = 0;
  for (const nlohmann::json& t : run["tables"]) changed += t["outcome"] == "changed";
  EXPECT_GT(changed, 10);
}

TEST(MainProgramUnseen, WithADisplayTheRunLooksAndSaysNothingOfIt) {
  if (!cvtest::OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  cvtest::VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.Start("640x480x24", {}, &error)) << error;
  cvtest::TempDir dir;
  ASSERT_EQ(cvtest::SampleInstallation(dir.path(), "--records 2").exitCode, 0);
  cvtest::RunResult r = Host("DISPLAY=" + display.name(), dir.path(), "run --json");
  EXPECT_EQ(r.err.find("not looked for"), std::string::npos) << r.err;
  EXPECT_FALSE(LogSays(nlohmann::json::parse(r.out), "    --Main program not looked for: no display: DISPLAY is not set"));
  r = Host("DISPLAY=" + display.name(), dir.path(), "check --json");
  EXPECT_EQ(nlohmann::json::parse(r.out)["mainProgramCannotTell"], nullptr);
  EXPECT_EQ(nlohmann::json::parse(r.out)["mainProgramRunning"], false);
}

}  // namespace
