// The host program's table commands on copies of the reference tables: what
// support staff see must be what the index holds.
#include <gtest/gtest.h>

#include <sstream>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "test_support.h"
#include "tool_test_support.h"

namespace {

using cvtest::Quote;
namespace fs = std::filesystem;

const nlohmann::json& Manifest() {
  static const nlohmann::json manifest =
      nlohmann::json::parse(cvtest::ReadFile(std::string(CVDBRX_FIXTURES_DIR) + "/xbase/manifest.json"));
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

void ExpectWalksAsManifest(const std::string& table, const nlohmann::json& entry) {
  for (const nlohmann::json& tag : entry["tags"]) {
    cvtest::RunResult r = Table("walk " + Quote(table) + " --tag " + tag["tag"].get<std::string>() + " --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    nlohmann::json walked = nlohmann::json::parse(r.out);
    EXPECT_EQ(walked["keyCount"].get<double>(), tag["keyCount"].get<double>()) << tag["tag"].get<std::string>();
    const auto& got = walked["order"];
    const auto& want = tag["order"];
    ASSERT_EQ(got.size(), want.size()) << tag["tag"].get<std::string>();
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i][0].get<double>(), want[i][0].get<double>()) << tag["tag"].get<std::string>() << " entry " << i;
      ASSERT_EQ(got[i][1].get<std::string>(), want[i][1].get<std::string>()) << tag["tag"].get<std::string>() << " entry " << i;
    }
  }
}

TEST(TableCommands, WalkAndReindexMatchTheReferenceOrder) {
  for (const nlohmann::json& entry : Manifest()) {
    SCOPED_TRACE(entry["table"].get<std::string>());
    cvtest::TempDir dir;
    std::string table = CopyFixture(dir, entry["table"].get<std::string>(), entry["index"].get<std::string>());
    ExpectWalksAsManifest(table, entry);

    cvtest::RunResult r = Table("reindex " + Quote(table));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectWalksAsManifest(table, entry);
  }
}

TEST(TableCommands, PackRemovesDeletedRecordsAndKeepsTheIndexWhole) {
  const nlohmann::json* efmain = nullptr;
  for (const nlohmann::json& entry : Manifest()) {
    if (entry["table"].get<std::string>() == "EFMAIN.dbf") efmain = &entry;
  }
  ASSERT_NE(efmain, nullptr);
  cvtest::TempDir dir;
  std::string table = CopyFixture(dir, "EFMAIN.dbf", "EFMAIN.cdx");
  const double live = (*efmain)["recordCount"].get<double>() - double((*efmain)["deleted"].size());

  cvtest::RunResult r = Table("pack " + Quote(table));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Table("info " + Quote(table) + " --json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  nlohmann::json info = nlohmann::json::parse(r.out);
  EXPECT_EQ(info["recordCount"].get<double>(), live);
  EXPECT_EQ(info["deletedCount"].get<double>(), 0);
  ASSERT_EQ(info["tags"].size(), (*efmain)["tags"].size());
  for (const nlohmann::json& tag : info["tags"]) EXPECT_EQ(tag["keyCount"].get<double>(), live) << tag["tag"].get<std::string>();
}

// list and seek read what the reference implementation wrote.
TEST(TableCommands, ListAndSeekReadTheRecords) {
  const nlohmann::json* efmain = nullptr;
  for (const nlohmann::json& entry : Manifest())
    if (entry["table"] == "EFMAIN.dbf") efmain = &entry;
  ASSERT_NE(efmain, nullptr);
  cvtest::TempDir dir;
  std::string table = CopyFixture(dir, "EFMAIN.dbf", "EFMAIN.cdx");
  const size_t total = (*efmain)["recordCount"].get<size_t>(), deleted = (*efmain)["deleted"].size();

  nlohmann::json live = nlohmann::json::parse(Table("list " + Quote(table) + " --json --fields FILENAME").out);
  EXPECT_EQ(live["records"].size(), total - deleted);
  EXPECT_EQ(live["records"][0].size(), 3u);  // recno, deleted, FILENAME
  nlohmann::json gone =
      nlohmann::json::parse(Table("list " + Quote(table) + " --deleted --for 'DELETED()' --json").out);
  ASSERT_EQ(gone["records"].size(), deleted);
  for (size_t i = 0; i < deleted; ++i) EXPECT_EQ(gone["records"][i]["recno"], (*efmain)["deleted"][i]);

  // Every record whose FILENAME begins with the first key's text.
  const nlohmann::json* tag = nullptr;
  for (const nlohmann::json& t : (*efmain)["tags"])
    if (t["tag"] == "FILENAME_T") tag = &t;
  ASSERT_NE(tag, nullptr);
  const std::string first = (*tag)["order"][0][1].get<std::string>().substr(0, 6);
  size_t want = 0;
  for (const nlohmann::json& e : (*tag)["order"]) want += e[1].get<std::string>().rfind(first, 0) == 0;
  cvtest::RunResult r = Table("seek " + Quote(table) + " --tag filename_t " + first + " --json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  nlohmann::json found = nlohmann::json::parse(r.out);
  EXPECT_EQ(found["records"].size(), want);
  for (const nlohmann::json& rec : found["records"]) EXPECT_EQ(rec["FILENAME"].get<std::string>().rfind(first, 0), 0u);
  // No key matching is an answer, not a failure of the file.
  EXPECT_EQ(Table("seek " + Quote(table) + " --tag FILENAME_T ZZZZZZ").exitCode, 1);
  EXPECT_EQ(Table("list " + Quote(table) + " --for 'NOSUCH=1'").exitCode, 2);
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

// A missing file, and a file that is not what the command reads, are said
// the same way by every command that takes one.
TEST(TableCommands, AMissingFileOrAnotherKindOfFileIsSaidAsSuch) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "notes.txt", "These are notes, not a table and not a journal.\n");
  const std::string missing = dir / "MISSING.dbf", notes = dir / "notes.txt";
  const std::string host = Quote(cvtest::HostProgram());
  struct Case {
    std::string args, said;
  } cases[] = {
      {"table info " + Quote(missing), "table info: " + missing + ": no such file"},
      {"table list " + Quote(missing), "table list: " + missing + ": no such file"},
      {"table maintain " + Quote(missing), "table maintain: " + missing + ": no such file"},
      {"journal dump " + Quote(dir / "missing.jn1"), "journal dump: " + (dir / "missing.jn1") + ": no such file"},
      {"table info " + Quote(notes), "table info: " + notes + ": not an xBase table"},
      {"table seek " + Quote(notes) + " --tag T K", "table seek: " + notes + ": not an xBase table"},
      {"journal dump " + Quote(notes), "journal dump: " + notes + ": not a journal (no entry in its 48 bytes)"},
  };
  for (const Case& c : cases) {
    cvtest::RunResult r = cvtest::RunShell(host + " " + c.args);
    EXPECT_EQ(r.exitCode, 6) << c.args;
    EXPECT_EQ(r.err, "cvdbrx: " + c.said + "\n") << c.args;
  }
}

// On a terminal a listing lines its columns up by each field's width;
// piped, or with --tsv there, its cells are tab-separated.
TEST(TableCommands, ListLinesColumnsUpOnATerminalOnly) {
  if (cvtest::RunShell("command -v script").exitCode != 0) GTEST_SKIP() << "no script(1) to give a terminal";
  cvtest::TempDir dir;
  const std::string efmain = CopyFixture(dir, "EFMAIN.dbf", "EFMAIN.cdx");
  const std::string list =
      Quote(cvtest::HostProgram()) + " table list " + Quote(efmain) + " --fields FILENAME,STATECODE";
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      out.push_back(l);
    }
    return out;
  };
  const std::vector<std::string> shown =
      lines(cvtest::RunShell("CVDBRX_ENCRYPTION_KEY= script -qec " + Quote(list) + " /dev/null").out);
  ASSERT_GE(shown.size(), 2u);
  // "Record#" and each number with its flag take the record column; FILENAME
  // its 12 characters; the last column is not padded.
  EXPECT_EQ(shown[0], "Record#  FILENAME      STATECODE");
  for (const std::string& l : shown) {
    EXPECT_EQ(l.find('\t'), std::string::npos) << l;
    EXPECT_EQ(l.find_first_not_of(' ', 9), 9u) << l;
  }
  const std::vector<std::string> tsv =
      lines(cvtest::RunShell("CVDBRX_ENCRYPTION_KEY= script -qec " + Quote(list + " --tsv") + " /dev/null").out);
  ASSERT_FALSE(tsv.empty());
  EXPECT_EQ(tsv[0], "Record#\tFILENAME\tSTATECODE");
  EXPECT_EQ(lines(Table("list " + Quote(efmain) + " --fields FILENAME,STATECODE").out)[0],
            "Record#\tFILENAME\tSTATECODE");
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
  // A tag the index does not hold is named with the tags it holds; a key of
  // the wrong length is said as such.
  std::string efmain = CopyFixture(dir, "EFMAIN.dbf", "EFMAIN.cdx");
  cvtest::RunResult r = Table("walk " + Quote(efmain) + " --tag NOSUCH");
  EXPECT_EQ(r.exitCode, 6);
  EXPECT_NE(r.err.find("has no tag NOSUCH; its tags are "), std::string::npos) << r.err;
  r = cvtest::RunShell("CVDBRX_ENCRYPTION_KEY=short " + Quote(cvtest::HostProgram()) + " table info " + Quote(efmain));
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("has 5 characters; the engine takes exactly 16"), std::string::npos) << r.err;
  // DISPLAY STRUCTURE's manner: offsets after the deletion flag.
  r = Table("info " + Quote(efmain));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Field  Field Name  Type       Offset  Width  Dec"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    1  "), std::string::npos) << r.out;
  nlohmann::json info = nlohmann::json::parse(Table("info " + Quote(efmain) + " --json").out);
  EXPECT_EQ(info["fields"][0]["offset"], 1);
  EXPECT_EQ(info["fields"][1]["offset"], 1 + info["fields"][0]["length"].get<int>());

  // A failed command leaves the damaged file as it was.
  EXPECT_EQ(cvtest::ReadFile(dir / "BROKEN.dbf"), std::string(10, '\x03'));
}

}  // namespace
