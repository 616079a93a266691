#include <gtest/gtest.h>

#include "platform/os/clock.h"
#include "platform/os/library.h"
#include "platform/os/module.h"
#include "platform/os/path.h"
#include "test_support.h"

namespace {

// An address inside a module of the build other than this program (the
// platform layer is linked into each): the transport, loaded beside the
// program and kept for the process.
const void* InAnotherModule() {
  static const platform::LibraryHandle h = platform::LoadLibrary("cvinetr.dll");
  return h;
}

TEST(Win32Module, RealPathsOfProgramAndModules) {
  std::string program = platform::HostProgramPath();
  ASSERT_GT(program.size(), 3u);
  EXPECT_EQ(program.substr(1, 2), ":\\");
  EXPECT_TRUE(platform::EqualsNoCase(platform::FileNamePart(program), "test_platform.exe")) << program;

  std::string lib = platform::ModulePathOf(InAnotherModule());
  EXPECT_TRUE(platform::EqualsNoCase(platform::FileNamePart(lib), "cvinetr.dll")) << lib;
  static int here;
  EXPECT_EQ(platform::ModulePathOf(&here), program);
}

TEST(Win32Module, InstallDirStandsForBothDirectories) {
  cvtest::TempDir dir;
  platform::SetInstallDirOverride(dir.path());
  std::string root = platform::InstallDirOverride();
  ASSERT_FALSE(root.empty());
  EXPECT_FALSE(platform::IsPathSeparator(root.back()));
  EXPECT_TRUE(platform::EqualsNoCase(platform::HostProgramPath(), root + "\\test_platform.exe"));
  EXPECT_TRUE(platform::EqualsNoCase(
      platform::ModulePathOf(InAnotherModule()), root + "\\cvinetr.dll"));
  platform::SetInstallDirOverride("");
  EXPECT_TRUE(platform::EqualsNoCase(platform::FileNamePart(platform::HostProgramPath()), "test_platform.exe"));
}

TEST(Win32Library, LoadsBesideTheCallerAndBySystemSearch) {
  platform::LibraryHandle k = platform::LoadLibrary("KERNEL32.DLL");
  ASSERT_NE(k, nullptr) << platform::LastLibraryError();
  EXPECT_NE(platform::GetProcAddress(k, "GetTickCount"), nullptr);
  EXPECT_EQ(platform::GetProcAddress(k, "NoSuchExport"), nullptr);
  EXPECT_NE(platform::LastLibraryError().find("NoSuchExport"), std::string::npos);
  EXPECT_TRUE(platform::FreeLibrary(k));

  EXPECT_EQ(platform::LoadLibrary("cvdbrx_none.dll"), nullptr);
  EXPECT_NE(platform::LastLibraryError().find("cvdbrx_none.dll"), std::string::npos);
  EXPECT_EQ(platform::PlatformLibraryFileName("CVINETR.DLL"), "CVINETR.DLL");
}

TEST(Win32Clock, SleepsThroughTheReplaceableClock) {
  cvtest::FakeClock fake;
  platform::Sleep(5000);
  EXPECT_EQ(fake.slept(), 5000);
  platform::SetDefaultClock(nullptr);
  int64_t before = platform::DefaultClock()->NowMs();
  platform::Sleep(20);
  EXPECT_GE(platform::DefaultClock()->NowMs() - before, 15);
  platform::SetDefaultClock(&fake);
}

}  // namespace

namespace {

TEST(Win32Library, APathLoadsThatFile) {
  std::string path = platform::ModulePathOf(InAnotherModule());
  platform::LibraryHandle h = platform::LoadLibrary(path);
  ASSERT_NE(h, nullptr) << platform::LastLibraryError();
  EXPECT_EQ(h, InAnotherModule());
  EXPECT_TRUE(platform::FreeLibrary(h));  // the reference this load took
  std::string missing = platform::DirectoryPart(path) + "cvdbrx_none.dll";
  EXPECT_EQ(platform::LoadLibrary(missing), nullptr);
  EXPECT_NE(platform::LastLibraryError().find("cvdbrx_none.dll"), std::string::npos);
}

}  // namespace
