// cvdbrx run: the scheduled tune-up through the real exports, on sample
// installations, as the host program reports it.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"
#include "tool_test_support.h"

namespace {

using cvtest::Quote;

cvtest::RunResult Host(const std::string& args) {
  return cvtest::RunShell("env -u CVDBRX_ENCRYPTION_KEY " + Quote(cvtest::HostProgram()) + " " + args);
}

class RunCommand : public ::testing::Test {
 protected:
  void Install(const std::string& extra = "") {
    cvtest::RunResult r = Host("sample-install " + Quote(dir_.path()) + " --records 6 " + extra);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  cvtest::RunResult Run(const std::string& args) {
    return Host("--progress none --install-dir " + Quote(dir_.path()) + " run " + args);
  }
  // The "before" or "after" object of a table in the JSON summary.
  std::string TableState(const std::string& json, const std::string& table, const std::string& which) {
    size_t at = json.find("Clientra/" + table + "\",\"before\"");
    if (at == std::string::npos) return std::string();
    at = json.find("\"" + which + "\":{", at) + which.size() + 3;
    return json.substr(at, json.find('}', at) - at + 1);
  }

  cvtest::TempDir dir_;
};

TEST_F(RunCommand, JsonSummaryOfAPartialUpdate) {
  Install();
  cvtest::RunResult r = Run("--json");
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  const std::string& j = r.out;
  EXPECT_EQ(j.rfind("{\"result\":0,\"logEntry\":[", 0), 0u) << j;
  EXPECT_NE(j.find("\"----Clientra files partially updated\",\"    --Unable to open " + dir_.path() +
                   "Clientra/CLIENTS.DBF\"]"),
            std::string::npos)
      << j;
  EXPECT_NE(TableState(j, "EFMAIN.DBF", "before").find("\"deleted\":3"), std::string::npos);
  EXPECT_NE(TableState(j, "EFMAIN.DBF", "after").find("\"records\":6,\"deleted\":0"), std::string::npos) << j;
  EXPECT_NE(TableState(j, "BPAUTH.DBF", "before").find("\"tags\":[]"), std::string::npos);
  EXPECT_EQ(TableState(j, "BPAUTH.DBF", "after").find("\"tags\":[]"), std::string::npos);
  EXPECT_EQ(TableState(j, "CLIENTS.DBF", "before"), TableState(j, "CLIENTS.DBF", "after"));
  EXPECT_NE(j.find("\"journals\":{\"before\":{\"count\":5,"), std::string::npos);
  // The uncatalogued table failed, so the users file is left alone.
  EXPECT_EQ(cvtest::ReadFile(dir_ / "Common/users.net"), "2\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Save/~$ret0001.tmp"));

  r = Run("--reset-users-always");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("----Clientra files partially updated"), std::string::npos) << r.out;
  EXPECT_EQ(cvtest::ReadFile(dir_ / "Common/users.net"), "0\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Common/~users.lck"));
}

TEST_F(RunCommand, MissingDataDirectoryExitsOne) {
  Install();
  std::string ini = cvtest::ReadFile(dir_ / "Corvantis.ini");
  const size_t at = ini.find("ClientraDir=");
  ASSERT_NE(at, std::string::npos);
  ini.replace(at, ini.find('\r', at) - at, "ClientraDir=" + dir_.path() + "Gone");
  cvtest::WriteFile(dir_ / "Corvantis.ini", ini);
  cvtest::RunResult r = Run("");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.out.find("----Unable to Scan the Common Directory"), std::string::npos) << r.out;
}

TEST_F(RunCommand, EncryptedInstallationRunsWithTheConfiguredKey) {
  Install("--encrypt");
  cvtest::RunResult r = Run("--json");
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  EXPECT_NE(TableState(r.out, "EFMAIN.DBF", "before").find("\"code\":0"), std::string::npos) << r.out;
  EXPECT_NE(TableState(r.out, "EFMAIN.DBF", "after").find("\"deleted\":0"), std::string::npos) << r.out;
}

TEST_F(RunCommand, ProgressJsonShowsOnePositionPerTable) {
  Install();
  cvtest::RunResult r = Host("--progress json --install-dir " + Quote(dir_.path()) + " run");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  size_t at = r.err.find("\"text\":\"Reindexing clientra databases...\"");
  ASSERT_NE(at, std::string::npos) << r.err;
  // 24 tables written, CVLOG.DBF left out by the scan.
  EXPECT_NE(r.err.find("\"range\":23}", at), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"position\":1,\"range\":23}", at), std::string::npos);
  EXPECT_NE(r.err.find("\"position\":23,\"range\":23}", at), std::string::npos);
  EXPECT_EQ(r.err.find("\"position\":24,", at), std::string::npos);
}

TEST_F(RunCommand, UnknownArgumentIsAUsageError) {
  EXPECT_EQ(Run("--bogus").exitCode, 2);
}

}  // namespace
