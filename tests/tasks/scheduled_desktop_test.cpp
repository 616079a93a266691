// The main program seen on the X11 desktop: a window of the suite's class
// and title, opened by another process on an Xvfb of our own, stops the
// scheduled run before any table; once it closes the run goes ahead.
#include <unistd.h>

#include <optional>

#include "scheduled_test_env.h"

#include "platform/framework/windows.h"
#include "test_support.h"
#include "x11_display.h"

namespace cvtest {
namespace {

bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

class DesktopMainProgram : public ScheduledRunFixture {
 protected:
  void SetUp() override {
    if (!cvtest::OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    helper_ = std::string(CVDBRX_BUILD_DIR) + "/bin/cvtest_x11_window";
    ASSERT_TRUE(Executable(helper_)) << helper_;
    std::string error;
    ASSERT_TRUE(server_.Start("640x480x24", {}, &error)) << error;
    display_.emplace("DISPLAY", server_.name());
  }
  void TearDown() override {
    display_.reset();
    platform::TopLevelWindows();  // the desktop's entries leave the list
  }

  std::string helper_;
  VirtualDisplay server_;
  std::optional<cvtest::ScopedEnvVar> display_;
};

TEST_F(DesktopMainProgram, AnotherProcessWindowStopsTheRunUntilItCloses) {
  std::string error;
  OtherProgramWindow other;
  ASSERT_TRUE(other.Open(helper_, server_.name(), "Notepad", "Corvantis - 2018 - notes.txt", &error)) << error;
  OtherProgramWindow main;
  ASSERT_TRUE(main.Open(helper_, server_.name(), "QORTFRM18", "Corvantis - 2018 - Smith, Jane", &error)) << error;

  platform::Window* found = platform::FindNextWindowOfClass(nullptr, "qortfrm18");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(platform::GetWindowTitle(found), "Corvantis - 2018 - Smith, Jane");

  const std::string table = Table("EFMAIN");
  const std::string before = ReadFile(table);
  EXPECT_EQ(task_.DoTask(&info_), 1);
  EXPECT_EQ(ReadFile(table), before);
  EXPECT_NE(LogText().find("----No Clientra Files Updated--Corvantis is running\r\n"), std::string::npos);

  ASSERT_EQ(main.Close(), "");
  EXPECT_EQ(platform::FindNextWindowOfClass(nullptr, "QORTFRM18"), nullptr);
  EXPECT_EQ(task_.DoTask(&info_), 0);
  EXPECT_NE(ReadFile(table), before);
}

}  // namespace
}  // namespace cvtest
