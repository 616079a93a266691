// A run killed between removing a table's index and building the new one
// leaves a header that flags a production index with no index file: check
// and run say so, and the run rebuilds it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "test_support.h"
#include "tool_test_support.h"

namespace {

using cvtest::Quote;

cvtest::RunResult Host(const std::string& dir, const std::string& args) {
  return cvtest::RunShell("env -u CVDBRX_ENCRYPTION_KEY " + Quote(cvtest::HostProgram()) +
                          " --progress none --install-dir " + Quote(dir) + " " + args);
}

TEST(IndexFlaggedButMissing, CheckAndRunSayItAndTheRunRebuildsIt) {
  cvtest::TempDir dir;
  ASSERT_EQ(cvtest::SampleInstallation(dir.path(), "--records 2").exitCode, 0);
  ASSERT_TRUE(std::filesystem::remove(dir / "Clientra/EFMAIN.CDX"));
  cvtest::RunResult r = Host(dir.path(), "check");
  EXPECT_NE(r.out.find("the header flags a production index with no index file there: a tune-up rebuilds it\n"),
            std::string::npos)
      << r.out;
  r = Host(dir.path(), "check --json");
  // Paths as the program shows them (under wine, in the system's form).
  auto isTable = [](const nlohmann::json& t) {
    return cvtest::Slashed(t["path"].get<std::string>()).ends_with("Clientra/EFMAIN.DBF");
  };
  int flagged = 0;
  const nlohmann::json check = nlohmann::json::parse(r.out);
  for (const nlohmann::json& t : check["tables"]) {
    EXPECT_EQ(t["indexMissing"], isTable(t)) << t["path"];
    flagged += isTable(t);
  }
  EXPECT_EQ(flagged, 1);

  r = Host(dir.path(), "run --json");
  const nlohmann::json run = nlohmann::json::parse(r.out);
  flagged = 0;
  for (const nlohmann::json& t : run["tables"]) {
    if (!isTable(t)) continue;
    ++flagged;
    EXPECT_EQ(t["before"]["indexMissing"], true);
    EXPECT_EQ(t["after"]["indexMissing"], false);
    EXPECT_FALSE(t["after"]["tags"].empty());
  }
  EXPECT_EQ(flagged, 1);
  EXPECT_TRUE(std::filesystem::exists(dir / "Clientra/EFMAIN.CDX"));
}

}  // namespace
