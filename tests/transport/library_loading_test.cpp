// Run-time loading of the transport library by the suite's name for it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/os/library.h"
#include "platform/os/module.h"
#include "test_support.h"

namespace {

TEST(LibraryFileName, SuiteNamesMapToThisPlatformsNames) {
  struct Case {
    const char* name;
    const char* file;
  };
  const Case cases[] = {
      {"CVINETR.DLL", "libcvinetr.so"}, {"cvinetr.dll", "libcvinetr.so"}, {"CvInetR.Dll", "libcvinetr.so"},
      {"libcvinetr.so", "libcvinetr.so"}, {"/opt/suite/CVINETR.DLL", "/opt/suite/CVINETR.DLL"},
      {"lib\\CVINETR.DLL", "lib\\CVINETR.DLL"}, {".dll", ".dll"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::PlatformLibraryFileName(c.name), c.file) << c.name;
}

class LibraryLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetInstallDirOverride(dir_.path());
    setenv("CVINETR_FAKE_LOG", (dir_ / "calls.log").c_str(), 1);
    unsetenv("CVINETR_FAKE_MODE");
  }
  void TearDown() override {
    platform::SetInstallDirOverride("");
    unsetenv("CVINETR_FAKE_LOG");
  }
  void Place(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), (dir_ / name).c_str()), 0);
  }
  std::string Log() { return cvtest::ReadFile(dir_ / "calls.log"); }

  cvtest::TempDir dir_;  // stands for the directory of the module that loads
};

TEST_F(LibraryLoadingTest, FindsTheLibraryBesideTheCallerFirst) {
  Place(CVINETR_FAKE_LIBRARY, "libcvinetr.so");
  platform::LibraryHandle lib = platform::LoadLibrary("CVINETR.DLL");
  ASSERT_NE(lib, nullptr) << platform::LastLibraryError();
  auto get = reinterpret_cast<int32_t (*)(void**)>(platform::GetProcAddress(lib, "DllGetInterface"));
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(platform::GetProcAddress(lib, "NoSuchExport"), nullptr);
  EXPECT_NE(platform::LastLibraryError(), "");
  EXPECT_TRUE(platform::FreeLibrary(lib));
  // The stand-in logs its loading and unloading.
  EXPECT_EQ(Log(), "Loaded\nUnloaded\n");
}

TEST_F(LibraryLoadingTest, NameBesideTheCallerMatchesWithoutRegardToCase) {
  Place(CVINETR_FAKE_LIBRARY, "LibCVInetr.so");
  platform::LibraryHandle lib = platform::LoadLibrary("CVINETR.DLL");
  ASSERT_NE(lib, nullptr) << platform::LastLibraryError();
  EXPECT_TRUE(platform::FreeLibrary(lib));
  EXPECT_EQ(Log(), "Loaded\nUnloaded\n");
}

// Where the normal search looks depends on how the process was started, so
// the loader's answer is compared with the system loader's own for the name.
TEST_F(LibraryLoadingTest, OtherwiseTheNormalSearchIsAskedForThePlatformsName) {
  void* direct = dlopen("libcvinetr.so", RTLD_NOW | RTLD_LOCAL);
  platform::LibraryHandle lib = platform::LoadLibrary("CVINETR.DLL");
  EXPECT_EQ(lib, direct) << platform::LastLibraryError();
  if (lib) {
    EXPECT_NE(platform::GetProcAddress(lib, "DllGetInterface"), nullptr);
    EXPECT_TRUE(platform::FreeLibrary(lib));
  }
  if (direct) dlclose(direct);
}

TEST_F(LibraryLoadingTest, BrokenLibraryBesideTheCallerIsNotReplacedByAnother) {
  cvtest::WriteFile(dir_ / "libcvinetr.so", "not a shared object");
  EXPECT_EQ(platform::LoadLibrary("CVINETR.DLL"), nullptr);
  EXPECT_NE(platform::LastLibraryError(), "");

  EXPECT_EQ(platform::LoadLibrary("NOSUCHLIB.DLL"), nullptr);
  EXPECT_NE(platform::LastLibraryError(), "");
  EXPECT_FALSE(platform::FreeLibrary(nullptr));
  EXPECT_EQ(platform::GetProcAddress(nullptr, "DllGetInterface"), nullptr);
}

}  // namespace
