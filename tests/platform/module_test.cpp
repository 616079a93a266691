/*
 * Checks the paths reported for the running program and for the module that contains a given
 * address, first as they really are and then with an install directory override. The override
 * persists between calls, so the test that sets it also resets it.
 */
#include "platform/os/module.h"

#include <gtest/gtest.h>

#include "platform/os/clock.h"
#include "platform/os/path.h"
#include "test_support.h"

namespace {

TEST(Module, RealPathsOfProgramAndModules) {
  std::string program = platform::HostProgramPath();
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(program[0], '/');
  EXPECT_EQ(platform::FileNamePart(program), "test_platform");

  // Code of the platform library reports the library's file.
  std::string lib = platform::ModulePathOf(reinterpret_cast<const void*>(&platform::DefaultClock));
  EXPECT_EQ(platform::FileNamePart(lib), "libcvplatform.so");
  EXPECT_EQ(lib[0], '/');
  // Code of the program reports the program.
  static int here;
  EXPECT_EQ(platform::ModulePathOf(&here), program);
}

TEST(Module, InstallDirStandsForBothDirectories) {
  cvtest::TempDir dir;
  platform::SetInstallDirOverride(dir.path());
  // The temporary path ends in a separator, which the override drops, so the expected root is one
  // character shorter.
  std::string root = dir.path().substr(0, dir.path().size() - 1);
  EXPECT_EQ(platform::InstallDirOverride(), root);
  // The override replaces only the directory; the file name is still that of the real program.
  EXPECT_EQ(platform::HostProgramPath(), root + "/test_platform");
  EXPECT_EQ(platform::ModulePathOf(reinterpret_cast<const void*>(&platform::DefaultClock)),
            root + "/libcvplatform.so");
  platform::SetInstallDirOverride("");
  EXPECT_EQ(platform::FileNamePart(platform::HostProgramPath()), "test_platform");
  EXPECT_NE(platform::DirectoryPart(platform::HostProgramPath()), dir.path());
}

}  // namespace
