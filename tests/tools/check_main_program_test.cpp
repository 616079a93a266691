// cvdbrx check says whether the suite's main program is running, as the
// tune-up looks for it: a window of its class and title on the desktop,
// opened by another process on an Xvfb of the test's own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.h"
#include "tool_test_support.h"
#include "x11_display.h"

namespace {

using cvtest::Quote;

TEST(CheckMainProgram, AWindowOfTheSuitesClassAndTitleIsTheMainProgram) {
  if (!cvtest::OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  cvtest::TempDir dir;
  ASSERT_EQ(cvtest::RunShell(Quote(cvtest::HostProgram()) + " sample-install " + Quote(dir / "i") + " --records 2")
                .exitCode,
            0);
  // One display for every case: each case's window is gone from it before
  // the next case starts.
  cvtest::VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.Start("640x480x24", {}, &error)) << error;
  struct Case {
    const char* what;
    std::string windowClass, title;
    bool running;
  } cases[] = {
      {"no window", "", "", false},
      {"the main program", "QORTFRM18", "Corvantis - 2018 - Smith, Jane", true},
      {"its title on another program's window", "Notepad", "Corvantis - 2018 - notes.txt", false},
      {"its class with another year's title", "QORTFRM18", "Corvantis - 2017", false},
  };
  for (const Case& c : cases) {
    cvtest::OtherProgramWindow window;
    if (!c.windowClass.empty()) {
      ASSERT_TRUE(window.Open(cvtest::BuildDir() + "/bin/cvtest_x11_window", display.name(), c.windowClass, c.title,
                              &error))
          << c.what << ": " << error << "\n" << display.Outcome();
    }
    const cvtest::RunResult r = cvtest::RunShell("DISPLAY=" + display.name() + " env -u CVDBRX_ENCRYPTION_KEY " +
                                                 Quote(cvtest::HostProgram()) + " --install-dir " + Quote(dir / "i") +
                                                 " check --json");
    const std::string closed = c.windowClass.empty() ? std::string() : window.Close();
    // A run now would update no table: check says so with its exit code.
    ASSERT_EQ(r.exitCode, c.running ? 1 : 0) << c.what << ": " << r.err;
    EXPECT_EQ(closed, "") << c.what;
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << c.what << ": not JSON: " << r.out;
    EXPECT_EQ(j["mainProgramRunning"], c.running) << c.what;
  }
}

}  // namespace
