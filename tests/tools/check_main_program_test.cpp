// cvdbrx check says whether the suite's main program is running, as the
// tune-up looks for it: a window of its class and title on the desktop,
// opened by another process on an Xvfb of the test's own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.h"
#include "tool_test_support.h"

namespace {

using cvtest::Quote;

// Starts Xvfb and, when windowClass is given, a window of that class and
// title; runs check --json with that display, then takes both down. Each
// is waited for up to a minute (a loaded machine under the sanitizers is
// slow to start them), and one that never comes up fails the run with 97.
cvtest::RunResult CheckWithDesktop(const cvtest::TempDir& dir, const std::string& windowClass,
                                   const std::string& title) {
  const std::string helper = cvtest::BuildDir() + "/bin/cvtest_x11_window";
  std::string script =
      "T=" + Quote(dir / "x") + "; mkdir -p \"$T\"; "
      "Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset 3>\"$T/display\" >/dev/null 2>&1 & X=$!; "
      "for i in $(seq 1200); do [ -s \"$T/display\" ] && break; sleep 0.05; done; "
      "[ -s \"$T/display\" ] || { echo 'Xvfb did not start' >&2; kill $X; exit 97; }; "
      "export DISPLAY=:$(cat \"$T/display\"); ";
  if (!windowClass.empty())
    // The window stays while its standard input is open.
    script += "rm -f \"$T/in\"; mkfifo \"$T/in\"; " + Quote(helper) + " " + Quote(windowClass) + " " + Quote(title) +
              " <\"$T/in\" >\"$T/ready\" 2>/dev/null & W=$!; exec 4>\"$T/in\"; "
              "for i in $(seq 1200); do grep -q ready \"$T/ready\" 2>/dev/null && break; sleep 0.05; done; "
              "grep -q ready \"$T/ready\" 2>/dev/null || { echo 'the window did not come up' >&2; kill $W $X; exit 97; }; ";
  script += "env -u CVDBRX_ENCRYPTION_KEY " + Quote(cvtest::HostProgram()) + " --install-dir " + Quote(dir / "i") +
            " check --json; rc=$?; ";
  if (!windowClass.empty()) script += "exec 4>&-; wait $W; ";
  script += "kill $X; wait 2>/dev/null; exit $rc";
  return cvtest::RunShell("bash -c " + Quote(script));
}

TEST(CheckMainProgram, AWindowOfTheSuitesClassAndTitleIsTheMainProgram) {
  if (!cvtest::OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  cvtest::TempDir dir;
  ASSERT_EQ(cvtest::RunShell(Quote(cvtest::HostProgram()) + " sample-install " + Quote(dir / "i") + " --records 2")
                .exitCode,
            0);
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
    cvtest::RunResult r = CheckWithDesktop(dir, c.windowClass, c.title);
    ASSERT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["mainProgramRunning"], c.running) << c.what;
  }
}

}  // namespace
