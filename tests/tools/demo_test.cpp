// cvdbrx demo: a newcomer's first command runs to the end.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"
#include "tool_test_support.h"

namespace {

TEST(Demo, RunsTheTuneUpOnAFreshSampleAndSaysWhereItIs) {
  cvtest::RunResult r = cvtest::RunShell("env -u CVDBRX_ENCRYPTION_KEY " + cvtest::Quote(cvtest::HostProgram()) +
                                         " --progress none demo");
  EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("----Clientra files partially updated"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("EFMAIN.DBF"), std::string::npos);
  EXPECT_NE(r.out.find("ARCHIVE.jn1"), std::string::npos);
  const std::string marker = "the installation stays in ";
  size_t at = r.out.find(marker);
  ASSERT_NE(at, std::string::npos);
  std::string dir = r.out.substr(at + marker.size(), r.out.find('\n', at) - at - marker.size());
  ASSERT_NE(dir.find("cvdbrx-demo-"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir + "Common/CLTUNEUP.TXT"));
  std::filesystem::remove_all(dir);
}

}  // namespace
