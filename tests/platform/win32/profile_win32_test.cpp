// Bare settings-file names on Windows: the system's call looks in the
// Windows directory, which ProfileDirectory() names.
#include <gtest/gtest.h>

#include "platform/os/env.h"
#include "platform/os/path.h"
#include "platform/os/profile.h"
#include "test_support.h"

namespace {

TEST(Win32Profile, BareNamesLookInTheWindowsDirectory) {
  std::string dir = platform::ProfileDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(platform::DefaultEnv()->DirectoryExists(dir));
  std::string file = platform::WithTrailingSeparator(dir) + "cvdbrx-profile-test.ini";
  cvtest::WriteFile(file, "[First]\r\nKey=one\r\n");
  EXPECT_EQ(platform::ReadProfileString("CVDBRX-PROFILE-TEST.INI", "first", "key", "d", 256), "one");
  EXPECT_EQ(platform::ReadProfileString("cvdbrx-profile-test.ini", "First", "None", "d", 256), "d");
  ASSERT_TRUE(platform::DefaultEnv()->RemoveFile(file).ok());
  EXPECT_EQ(platform::ReadProfileString("cvdbrx-profile-test.ini", "First", "Key", "d", 256), "d");
}

// The call's own requests (every section, every key) are not reached
// through empty names, and an empty file name is a missing file, not win.ini.
TEST(Win32Profile, EmptyNamesAreNamesAndNoFileIsMissing) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "s.ini", "[A]\r\nK=v\r\n[B]\r\nL=w\r\n");
  EXPECT_EQ(platform::ReadProfileString("", "windows", "device", "dflt", 256), "dflt");
  EXPECT_EQ(platform::ReadProfileString(dir / "s.ini", "A", "K", "d", 256), "v");
}

}  // namespace
