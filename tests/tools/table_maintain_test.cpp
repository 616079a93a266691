// cvdbrx table maintain: the tune-up's treatment of one table, by the same
// code as the task library's.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "test_support.h"
#include "tool_test_support.h"

namespace {

using cvtest::Quote;
namespace fs = std::filesystem;

cvtest::RunResult Host(const std::string& installDir, const std::string& args) {
  return cvtest::RunShell("CVDBRX_ENCRYPTION_KEY= " + Quote(cvtest::HostProgram()) + " --install-dir " +
                          Quote(installDir) + " --progress none " + args);
}

std::map<std::string, std::string> ClientFiles(const std::string& dataDir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dataDir)) out[e.path().filename().string()] = cvtest::ReadFile(e.path());
  return out;
}

// Two samples of one seed: the tune-up on one, `table maintain` on each
// table of the other, and the client files come out byte for byte the same.
TEST(TableMaintain, LeavesEachTableAsTheTuneUpLeavesIt) {
  cvtest::TempDir a, b;
  ASSERT_EQ(cvtest::SampleInstallation(a.path(), "--records 8").exitCode, 0);
  ASSERT_EQ(cvtest::SampleInstallation(b.path(), "--records 8").exitCode, 0);
  ASSERT_EQ(ClientFiles(a / "Clientra"), ClientFiles(b / "Clientra"));
  cvtest::RunResult run = Host(a.path(), "run");
  ASSERT_EQ(run.exitCode, 0) << run.err;

  int maintained = 0;
  long duplicates = 0;
  for (const auto& e : fs::directory_iterator(b / "Clientra")) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() != ".DBF" || name == "CVLOG.DBF" || name == "CLIENTS.DBF") continue;
    cvtest::RunResult r = Host(b.path(), "table maintain --json " + Quote(e.path().string()));
    ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_TRUE(j["maintained"].get<bool>()) << name;
    // Counted over the records the file holds, the numbers add up (the
    // sample's EFSTATUS header undercounts).
    EXPECT_EQ(j["before"]["records"].get<long>() - j["before"]["deleted"].get<long>() -
                  j["duplicatesDeleted"].get<long>(),
              j["after"]["records"].get<long>())
        << name << ": " << r.out;
    duplicates += j["duplicatesDeleted"].get<long>();
    ++maintained;
  }
  EXPECT_GT(maintained, 10);
  EXPECT_GT(duplicates, 0);  // the sample's repeated keys were met
  EXPECT_EQ(ClientFiles(a / "Clientra"), ClientFiles(b / "Clientra"));
}

TEST(TableMaintain, RefusesWhatTheTuneUpLeavesAloneAndTouchesNothing) {
  cvtest::TempDir dir;
  ASSERT_EQ(cvtest::SampleInstallation(dir.path(), "--records 6 --encrypt").exitCode, 0);
  const auto before = ClientFiles(dir / "Clientra");
  struct Case {
    const char* what;
    std::string args;
    int exitCode;
    const char* says;
  } cases[] = {
      {"log table", Quote(dir / "Clientra/CVLOG.DBF"), 6, "a log table"},
      {"uncatalogued", Quote(dir / "Clientra/CLIENTS.DBF"), 6, "not in the catalogue"},
      {"missing", Quote(dir / "Clientra/NONE.DBF"), 6, "no such file"},
  };
  for (const Case& c : cases) {
    cvtest::RunResult r = Host(dir.path(), "table maintain " + c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
  }
  // A key of the wrong length is said as such, and nothing is touched.
  cvtest::RunResult r = cvtest::RunShell("CVDBRX_ENCRYPTION_KEY=short " + Quote(cvtest::HostProgram()) +
                                         " --install-dir " + Quote(dir.path()) + " table maintain " +
                                         Quote(dir / "Clientra/EFMAIN.DBF"));
  EXPECT_EQ(r.exitCode, 3) << r.err;
  // The configured key is wrong for these tables: the treatment fails and
  // says why.
  r = cvtest::RunShell("CVDBRX_ENCRYPTION_KEY=ABCDEFGHIJKLMNOP " + Quote(cvtest::HostProgram()) + " --install-dir " +
                       Quote(dir.path()) + " table maintain " + Quote(dir / "Clientra/EFMAIN.DBF"));
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_EQ(ClientFiles(dir / "Clientra"), before);
}

}  // namespace
