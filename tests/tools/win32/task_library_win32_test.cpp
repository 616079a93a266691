// The host program's loader on Windows refuses what the scheduler would:
// a file the system cannot load, and a module without the task library's
// exports under their ordinals.
#include "tools/task_library.h"

#include <gtest/gtest.h>

#include "tool_test_support.h"

namespace {

TEST(TaskLibraryOpenWin32, ClearErrorsForMissingLibraryOrExport) {
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {cvtest::BuildDir() + "/bin/no-such.dll", "cannot load the task library " + cvtest::BuildDir() + "/bin/no-such.dll: "},
      // A module of the build's own, loadable, with none of the exports.
      {cvtest::BuildDir() + "/bin/cvinetr.dll", "export 1 (GetDllVersion) is missing from the task library"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(tool::TaskLibrary::Open(c.path, &error), nullptr) << c.path;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
