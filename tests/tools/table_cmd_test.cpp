// The host program's table commands on copies of the reference tables: what
// support staff see must be what the index holds.
#include <gtest/gtest.h>

#include <filesystem>

#include "../engine/cdx_test_json.h"
#include "test_support.h"
#include "tool_test_support.h"

namespace {

using cvtest::Quote;
namespace fs = std::filesystem;

const cdxtest::Json& Manifest() {
  static const cdxtest::Json manifest =
      cdxtest::JsonParser(cvtest::ReadFile(std::string(CVDBRX_FIXTURES_DIR) + "/xbase/manifest.json")).Parse();
  return manifest;
}

// The fixtures are read-only; the commands work on writable copies.
std::string CopyFixture(const cvtest::TempDir& dir, const std::string& table, const std::string& index) {
  for (const std::string& name : {table, index}) {
    fs::copy_file(std::string(CVDBRX_FIXTURES_DIR) + "/xbase/" + name, dir / name);
    fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write);
  }
  return dir / table;
}

cvtest::RunResult Table(const std::string& args) {
  return cvtest::RunShell("CVDBRX_ENCRYPTION_KEY= " + Quote(cvtest::HostProgram()) + " table " + args);
}

void ExpectWalksAsManifest(const std::string& table, const cdxtest::Json& entry) {
  for (const cdxtest::Json& tag : entry["tags"].items) {
    cvtest::RunResult r = Table("walk " + Quote(table) + " --tag " + tag["tag"].str + " --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    cdxtest::Json walked = cdxtest::JsonParser(r.out).Parse();
    EXPECT_EQ(walked["keyCount"].number, tag["keyCount"].number) << tag["tag"].str;
    const auto& got = walked["order"].items;
    const auto& want = tag["order"].items;
    ASSERT_EQ(got.size(), want.size()) << tag["tag"].str;
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i][0].number, want[i][0].number) << tag["tag"].str << " entry " << i;
      ASSERT_EQ(got[i][1].str, want[i][1].str) << tag["tag"].str << " entry " << i;
    }
  }
}

TEST(TableCommands, WalkAndReindexMatchTheReferenceOrder) {
  for (const cdxtest::Json& entry : Manifest().items) {
    SCOPED_TRACE(entry["table"].str);
    cvtest::TempDir dir;
    std::string table = CopyFixture(dir, entry["table"].str, entry["index"].str);
    ExpectWalksAsManifest(table, entry);

    cvtest::RunResult r = Table("reindex " + Quote(table));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectWalksAsManifest(table, entry);
  }
}

TEST(TableCommands, PackRemovesDeletedRecordsAndKeepsTheIndexWhole) {
  const cdxtest::Json* efmain = nullptr;
  for (const cdxtest::Json& entry : Manifest().items) {
    if (entry["table"].str == "EFMAIN.dbf") efmain = &entry;
  }
  ASSERT_NE(efmain, nullptr);
  cvtest::TempDir dir;
  std::string table = CopyFixture(dir, "EFMAIN.dbf", "EFMAIN.cdx");
  const double live = (*efmain)["recordCount"].number - double((*efmain)["deleted"].size());

  cvtest::RunResult r = Table("pack " + Quote(table));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Table("info " + Quote(table) + " --json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  cdxtest::Json info = cdxtest::JsonParser(r.out).Parse();
  EXPECT_EQ(info["recordCount"].number, live);
  EXPECT_EQ(info["deletedCount"].number, 0);
  ASSERT_EQ(info["tags"].size(), (*efmain)["tags"].size());
  for (const cdxtest::Json& tag : info["tags"].items) EXPECT_EQ(tag["keyCount"].number, live) << tag["tag"].str;
}

TEST(TableCommands, PackRefusesAHeaderCountingFewerRecordsThanTheFileHolds) {
  cvtest::TempDir dir;
  std::string table = CopyFixture(dir, "EFMAIN.dbf", "EFMAIN.cdx");
  std::string bytes = cvtest::ReadFile(table);
  bytes[4] = 1;  // the file holds more; the rest would be packed away
  bytes[5] = bytes[6] = bytes[7] = 0;
  cvtest::WriteFile(table, bytes);
  const std::string index = cvtest::ReadFile(dir / "EFMAIN.cdx");

  cvtest::RunResult r = Table("pack " + Quote(table));
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("fewer than the file holds"), std::string::npos) << r.err;
  EXPECT_TRUE(cvtest::ReadFile(table) == bytes);
  EXPECT_TRUE(cvtest::ReadFile(dir / "EFMAIN.cdx") == index);
}

TEST(TableCommands, FailuresExitNonZeroWithAMessage) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "BROKEN.dbf", std::string(10, '\x03'));
  struct Case {
    std::string args;
  } cases[] = {
      {"info " + Quote(dir / "MISSING.dbf")},
      {"pack " + Quote(dir / "MISSING.dbf")},
      {"info " + Quote(dir / "BROKEN.dbf")},
      {"walk " + Quote(dir / "BROKEN.dbf") + " --tag PRIMTAG"},
      {"frobnicate " + Quote(dir / "BROKEN.dbf")},
      {"walk"},
  };
  for (const Case& c : cases) {
    cvtest::RunResult r = Table(c.args);
    EXPECT_NE(r.exitCode, 0) << c.args;
    EXPECT_FALSE(r.err.empty()) << c.args;
  }
  // A failed command leaves the damaged file as it was.
  EXPECT_EQ(cvtest::ReadFile(dir / "BROKEN.dbf"), std::string(10, '\x03'));
}

}  // namespace
