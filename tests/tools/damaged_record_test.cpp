// A table with a damaged record (a deletion flag neither blank nor *; in an
// encrypted table, one flipped bit in the record's first 16 bytes): every
// command says so, none rewrites the table, and the tune-up goes on with the
// next table.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "damaged_record.h"
#include "test_support.h"
#include "tool_test_support.h"

namespace {

using cvtest::Quote;
namespace fs = std::filesystem;

const char kSaid[] = "record 2 damaged: a tune-up leaves this table alone";

cvtest::RunResult Host(const std::string& installDir, const std::string& args) {
  return cvtest::RunShell("env -u CVDBRX_ENCRYPTION_KEY " + Quote(cvtest::HostProgram()) + " --install-dir " +
                          Quote(installDir) + " --progress none " + args);
}

// The data directory's files with their bytes.
// The data directory's files; the archive folder of what the treatment of
// the other table removed is not one of them.
std::map<std::string, std::string> ClientFiles(const std::string& dataDir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dataDir))
    if (e.path().filename() != "CVLOG-Archive") out[e.path().filename().string()] = cvtest::ReadFile(e.path());
  return out;
}

nlohmann::json Row(const nlohmann::json& tables, const std::string& name) {
  for (const nlohmann::json& t : tables)
    if (cvtest::Slashed(t["path"].get<std::string>()).ends_with("Clientra/" + name)) return t;  // also '\\'s
  return nlohmann::json();
}

TEST(DamagedRecord, EveryCommandSaysSoAndNoneRewritesTheTable) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    cvtest::TempDir dir;
    ASSERT_EQ(cvtest::SampleInstallation(dir.path(), encrypted ? "--records 6 --encrypt" : "--records 6").exitCode, 0);
    // The damaged table and one to be maintained beside it.
    const std::string data = dir / "Clientra";
    for (const auto& e : fs::directory_iterator(data)) {
      const std::string stem = e.path().stem().string();
      if (stem != "EFMAIN" && stem != "EFSTATUS") fs::remove(e.path());
    }
    const std::string table = data + "/EFMAIN.DBF";
    if (encrypted) {
      const std::string conf = cvtest::ReadFile(dir / "cvdbrx.conf");
      const size_t at = conf.find("EncryptionKey=") + 14;
      const std::string garbled = cvtest::FlipBitOfFirstBlock(table, 2, conf.substr(at, 16));
      EXPECT_FALSE(engine::ValidDeletionFlag(garbled[0]));  // read as live without the check
    } else {
      cvtest::SetDeletionFlag(table, 2, 'A');
    }
    const auto before = ClientFiles(data);
    auto unchanged = [&](const char* after) {
      const auto now = ClientFiles(data);
      EXPECT_TRUE(now.at("EFMAIN.DBF") == before.at("EFMAIN.DBF")) << after;
      EXPECT_TRUE(now.at("EFMAIN.CDX") == before.at("EFMAIN.CDX")) << after;
      EXPECT_EQ(now.size(), before.size()) << after;  // nothing left beside them
    };

    cvtest::RunResult r = Host(dir.path(), "check --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    nlohmann::json efmain = Row(nlohmann::json::parse(r.out)["tables"], "EFMAIN.DBF");
    EXPECT_EQ(efmain["damagedRecords"], 1) << efmain;
    EXPECT_EQ(efmain["firstDamagedRecord"], 2) << efmain;
    EXPECT_TRUE(efmain["repeatedKeys"].empty()) << efmain;  // a tune-up deletes none of them
    r = Host(dir.path(), "check");
    EXPECT_NE(r.out.find(kSaid), std::string::npos) << r.out;

    r = Host(dir.path(), "table list --json " + Quote(table));
    EXPECT_EQ(r.exitCode, 6) << r.err;
    const nlohmann::json listed = nlohmann::json::parse(r.out);
    EXPECT_EQ(listed["damagedRecords"], 1);
    for (const nlohmann::json& row : listed["records"]) EXPECT_EQ(row.contains("damaged"), row["recno"] == 2) << row;
    r = Host(dir.path(), "table list " + Quote(table));
    EXPECT_EQ(r.exitCode, 6);
    EXPECT_NE(r.out.find("\n2 ?\t"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(kSaid), std::string::npos) << r.err;

    r = Host(dir.path(), "table maintain --json " + Quote(table));
    EXPECT_EQ(r.exitCode, 6);
    EXPECT_EQ(nlohmann::json::parse(r.out)["why"], kSaid) << r.out;
    unchanged("table maintain");
    // The engine's pack and rebuild stop alike on both kinds of table
    // (EngineDamagedRecord.*); the commands' own words are seen once.
    if (!encrypted) {
      for (const char* command : {"pack", "reindex"}) {
        r = Host(dir.path(), std::string("table ") + command + " " + Quote(table));
        EXPECT_EQ(r.exitCode, 6) << command;
        EXPECT_NE(r.err.find(kSaid), std::string::npos) << command << ": " << r.err;
        unchanged(command);
      }
    }

    // The tune-up reports it as it reports every table it cannot work on,
    // and goes on with the next.
    r = Host(dir.path(), "run --json");
    EXPECT_EQ(r.exitCode, 5) << r.err;
    const nlohmann::json run = nlohmann::json::parse(r.out);
    EXPECT_EQ(Row(run["tables"], "EFMAIN.DBF")["outcome"], "failed");
    EXPECT_EQ(Row(run["tables"], "EFMAIN.DBF")["why"], kSaid);
    EXPECT_EQ(Row(run["tables"], "EFSTATUS.DBF")["outcome"], "changed");
    const nlohmann::json log = run["logEntry"];
    ASSERT_EQ(log.size(), cvtest::RunNoDisplayDetail().empty() ? 3u : 4u) << log;
    EXPECT_EQ(log[1], "----Clientra files partially updated");
    EXPECT_EQ(cvtest::Slashed(log[2]), "    --Unable to open " + table);  // the Windows program's separators as '/'
    unchanged("run");

    if (encrypted) continue;  // the direct reindex treats tables as the run does
    r = Host(dir.path(), "reindex --json");
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_EQ(Row(nlohmann::json::parse(r.out)["tables"], "EFMAIN.DBF")["after"]["damagedRecords"], 1);
    unchanged("reindex");
  }
}

}  // namespace
