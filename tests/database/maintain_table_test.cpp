// The treatment of one table on small tables built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db_test_util.h"
#include "fault_env.h"
#include "platform/os/env.h"
#include "platform/os/path.h"

namespace {

using dbtest::Row;

const std::vector<engine::FieldSpec> kFiveCharFields = {{"FILENAME", 'C', 12}, {"RecordGUID", 'C', 38},
                                                        {"CLNTNAME", 'C', 20}};

std::string Guid(int i) { return "{0000000" + std::to_string(i) + "-0000-0000-0000-000000000000}"; }

class MaintainTableTest : public dbtest::TaskTest {
 protected:
  // A table of the five-character list: PRIMTAG on FILENAME and GUID_T,
  // both unique and without filter.
  std::string FiveChar(const std::vector<Row>& rows, const std::string& name = "CLNTS.DBF") {
    std::string path = dir / name;
    dbtest::WriteTable(path, kFiveCharFields, rows);
    return path;
  }
  static Row Live(const std::string& file, int guid, const std::string& name = "") {
    return Row{false, {file, Guid(guid), name}};
  }
  static Row Dead(const std::string& file, int guid) { return Row{true, {file, Guid(guid), "GONE"}}; }

  // The FILENAME of every record, trailing blanks removed.
  static std::vector<std::string> Names(const dbtest::TableContents& t) {
    std::vector<std::string> out;
    for (const auto& r : t.records) {
      std::string s = r.bytes.substr(1, 12);
      s.erase(s.find_last_not_of(' ') + 1);
      out.push_back(s + (r.deleted ? "*" : ""));
    }
    return out;
  }
  std::vector<std::string> IndexFiles() {
    std::vector<platform::DirEntry> entries;
    platform::DefaultEnv()->ListDirectory(dir.path(), &entries);
    std::vector<std::string> out;
    for (const auto& e : entries)
      if (platform::ToLowerAscii(e.name).ends_with(".cdx")) out.push_back(e.name);
    return out;
  }
};

TEST_F(MaintainTableTest, ThreeLiveRecordsWithOneKeyLeaveOne) {
  std::string path = FiveChar({Live("TX1", 1), Live("TX2", 2, "A"), Live("TX2", 3, "B"), Live("TX2", 4, "C")});
  EXPECT_EQ(task.MaintainTable(path), 0);
  EXPECT_EQ(task.recordsImpacted, 2);
  EXPECT_EQ(task.clientraSize, 4);  // read right after the deletion, before the pack
  EXPECT_EQ(context.errorCode, 0);
  dbtest::TableContents t = dbtest::ReadTable(path);
  EXPECT_EQ(t.headerCount, 2u);
  EXPECT_EQ(Names(t), (std::vector<std::string>{"TX1", "TX2"}));
  auto tags = dbtest::ReadIndex(path, "");
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags["PRIMTAG"].keys.size(), 2u);
  EXPECT_EQ(tags["GUID_T"].keys.size(), 2u);
  EXPECT_TRUE(tags["PRIMTAG"].summary.unique);
}

TEST_F(MaintainTableTest, RepeatsAreDeletedWithoutASyncEach) {
  std::vector<Row> rows;
  for (int i = 0; i < 60; ++i) rows.push_back(Live("TX" + std::to_string(i % 20), i));
  std::string path = FiveChar(rows);
  dbtest::FaultEnv env;
  EXPECT_EQ(task.MaintainTable(path), 0);
  EXPECT_EQ(task.recordsImpacted, 40);
  // The marks are made durable together before the pack; the pack and the
  // index builds sync a handful of files of their own.
  EXPECT_LT(env.syncs, 12);
  EXPECT_EQ(dbtest::ReadTable(path).headerCount, 20u);
}

TEST_F(MaintainTableTest, KeysDifferingInCaseAndTrailingBlanksCountOnceADuplicateIsMet) {
  // AAA repeats exactly, so the build fails; AB and Ab are then neighbours
  // in the walk and count as one key.
  std::string path = FiveChar({Live("AAA", 1), Live("AAA", 2), Live("AB", 3), Live("Ab ", 4), Live("B1", 5)});
  EXPECT_EQ(task.MaintainTable(path), 0);
  EXPECT_EQ(task.recordsImpacted, 2);
  EXPECT_EQ(Names(dbtest::ReadTable(path)), (std::vector<std::string>{"AAA", "AB", "B1"}));
}

TEST_F(MaintainTableTest, DeletedRecordBetweenEqualKeysDoesNotSaveTheSecond) {
  std::string path = FiveChar({Live("TX1", 1), Dead("TX1", 2), Live("TX1", 3)});
  EXPECT_EQ(task.MaintainTable(path), 0);
  EXPECT_EQ(task.recordsImpacted, 1);
  EXPECT_EQ(Names(dbtest::ReadTable(path)), (std::vector<std::string>{"TX1"}));
}

TEST_F(MaintainTableTest, DeletedRecordRepeatingALiveKeyEndsWithAWholeIndex) {
  // The build counts the deleted record in the unfiltered unique tags and
  // fails; the scan passes deleted records over and deletes nothing. The
  // table must still end packed with its index.
  std::string path = FiveChar({Live("TX1", 1), Dead("TX1", 1), Live("TX2", 2)});
  EXPECT_EQ(task.MaintainTable(path), 0);
  EXPECT_EQ(task.recordsImpacted, 0);
  dbtest::TableContents t = dbtest::ReadTable(path);
  EXPECT_EQ(Names(t), (std::vector<std::string>{"TX1", "TX2"}));
  auto tags = dbtest::ReadIndex(path, "");
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags["PRIMTAG"].keys.size(), 2u);
  EXPECT_EQ(tags["GUID_T"].keys.size(), 2u);
}

TEST_F(MaintainTableTest, EmptyTableGetsItsIndex) {
  std::string path = FiveChar({});
  EXPECT_EQ(task.MaintainTable(path), 0);
  EXPECT_EQ(task.recordsImpacted, 0);
  auto tags = dbtest::ReadIndex(path, "");
  EXPECT_EQ(tags.size(), 2u);
  EXPECT_TRUE(tags["PRIMTAG"].keys.empty());
}

TEST_F(MaintainTableTest, CleanTableIsStillPacked) {
  std::string path = FiveChar({Live("TX1", 1), Dead("TX9", 9), Live("TX2", 2)});
  EXPECT_EQ(task.MaintainTable(path), 0);
  EXPECT_EQ(task.recordsImpacted, 0);
  EXPECT_EQ(Names(dbtest::ReadTable(path)), (std::vector<std::string>{"TX1", "TX2"}));
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(MaintainTableTest, NonUniqueTagsAreNeverScanned) {
  std::string path = dir / "VIEWS.DBF";
  std::vector<engine::FieldSpec> fields = {
      {"FORMSET", 'C', 8}, {"KEY", 'C', 10}, {"NAME", 'C', 20}, {"WKSTNID", 'C', 10}};
  dbtest::WriteTable(path, fields,
                     {{false, {"S1", "K1", "N", "W1"}}, {false, {"S1", "K1", "N", "W1"}}, {false, {"s1", "k1", "n", "w1"}}});
  EXPECT_EQ(task.MaintainTable(path), 0);
  EXPECT_EQ(task.recordsImpacted, 0);
  EXPECT_EQ(dbtest::ReadTable(path).records.size(), 3u);
  auto tags = dbtest::ReadIndex(path, dir / "views.cdx");
  EXPECT_EQ(tags.size(), 4u);
  EXPECT_EQ(tags["KEYTAG"].keys.size(), 3u);
}

TEST_F(MaintainTableTest, PathWithoutTableExtensionOpensNothing) {
  std::string path = dir / "C18.TXT";
  dbtest::WriteTable(path, kFiveCharFields, {Live("TX1", 1)});
  std::string before = cvtest::ReadFile(path);
  EXPECT_EQ(task.RebuildIndex(path, nullptr, true), -200);
  EXPECT_EQ(task.MaintainTable(path), -200);
  EXPECT_EQ(cvtest::ReadFile(path), before);
  EXPECT_TRUE(IndexFiles().empty());
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(MaintainTableTest, IndexFailingForAnotherReasonYieldsMinus310AndNoIndexFile) {
  // No RecordGUID column: GUID_T cannot be built.
  std::string path = dir / "CLNTS.DBF";
  dbtest::WriteTable(path, {{"FILENAME", 'C', 12}}, {{false, {"TX1"}}});
  EXPECT_EQ(task.MaintainTable(path), -310);
  EXPECT_EQ(context.errorCode, 0);
  EXPECT_TRUE(IndexFiles().empty());
}

TEST_F(MaintainTableTest, UppercaseDataDirectoryKeepsOneIndexBesideTheTable) {
  std::string data = dir / "DATA";
  ASSERT_TRUE(platform::DefaultEnv()->CreateDirectory(data).ok());
  std::string path = data + "/EFMASTER.DBF";
  dbtest::WriteTable(path, {{"FILENAME", 'C', 12}, {"RecordGUID", 'C', 38}},
                     {{false, {"TX1", Guid(1)}}, {false, {"TX1", Guid(2)}}, {false, {"TX2", Guid(3)}}});
  cvtest::WriteFile(data + "/EFMASTER.CDX", std::string(1024, 'x'));  // an old, damaged index
  EXPECT_EQ(task.MaintainTable(path), 0);
  EXPECT_EQ(task.recordsImpacted, 1);
  std::vector<platform::DirEntry> entries;
  platform::DefaultEnv()->ListDirectory(data, &entries);
  std::vector<std::string> indexes;
  for (const auto& e : entries)
    if (platform::ToLowerAscii(e.name) == "efmaster.cdx") indexes.push_back(e.name);
  ASSERT_EQ(indexes.size(), 1u);
  auto tags = dbtest::ReadIndex(path, data + "/" + indexes[0]);
  EXPECT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags["PRIMTAG"].keys.size(), 2u);
}

TEST_F(MaintainTableTest, UncataloguedTableIsOnlyHeaderRepaired) {
  std::string path = dir / "CLIENTS.DBF";
  dbtest::WriteTable(path, kFiveCharFields, {Live("TX1", 1), Live("TX1", 1), Dead("TX2", 2)});
  std::string bytes = cvtest::ReadFile(path);
  bytes[4] = 9;  // header count 9 for 3 records
  cvtest::WriteFile(path, bytes);
  const std::string index(2048, 'i');
  cvtest::WriteFile(dir / "CLIENTS.CDX", index);
  EXPECT_EQ(task.MaintainTable(path), -310);
  std::string after = cvtest::ReadFile(path);
  EXPECT_EQ(after[4], 3);
  after[4] = 9;
  EXPECT_EQ(after, bytes);
  EXPECT_EQ(cvtest::ReadFile(dir / "CLIENTS.CDX"), index);
}

TEST_F(MaintainTableTest, TableHeldElsewhereIsTriedSixTimesTenSecondsApart) {
  std::string path = FiveChar({Live("TX1", 1)});
  std::unique_ptr<platform::File> holder;
  ASSERT_TRUE(platform::DefaultEnv()->OpenFile(path, platform::kOpenReadWrite | platform::kOpenExclusive, &holder).ok());
  const int32_t rc = task.MaintainTable(path);
  EXPECT_LT(rc, 0);
  EXPECT_EQ(context.errorCode, 0);
  EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>(6, 10000));
  holder->Close();
  // Free again: the next table starts clean.
  EXPECT_EQ(task.MaintainTable(path), 0);
}

TEST_F(MaintainTableTest, ProductionAndNamedIndexes) {
  // A copy-list table gets the production index and its header flag; a
  // named table an index under the lower-cased name, flag left alone.
  std::string copy = dir / "CLIENT01.DBF";
  dbtest::WriteTable(copy, {{"FILENAME", 'C', 12}, {"COPYNUM", 'N', 9}, {"RecordGUID", 'C', 38}},
                     {{false, {"TX1", "1", Guid(1)}}, {false, {"TX1", "2", Guid(2)}}});
  EXPECT_EQ(task.MaintainTable(copy), 0);
  EXPECT_TRUE(dbtest::ReadTable(copy).productionFlag);
  auto tags = dbtest::ReadIndex(copy, "");
  EXPECT_EQ(tags["PRIMTAG"].keys.size(), 2u);

  std::string named = dir / "BPAUTH.DBF";
  dbtest::WriteTable(named, {{"FILENAME", 'C', 12}, {"DISBNUM", 'C', 2}, {"RecordGUID", 'C', 38}},
                     {{false, {"TX1", "01", Guid(1)}}});
  EXPECT_EQ(task.MaintainTable(named), 0);
  EXPECT_FALSE(dbtest::ReadTable(named).productionFlag);
  EXPECT_EQ(dbtest::ReadIndex(named, dir / "bpauth.cdx").size(), 4u);
}

TEST_F(MaintainTableTest, MissingTableCostsTheOpenRetries) {
  EXPECT_LT(task.MaintainTable(dir / "EFMAIN.DBF"), 0);
  EXPECT_EQ(context.errorCode, 0);
  EXPECT_EQ(clock.sleeps().size(), 6u);
}

TEST_F(MaintainTableTest, RemoveFileWithRetry) {
  EXPECT_TRUE(task.RemoveFileWithRetry(dir / "absent.cdx"));
  cvtest::WriteFile(dir / "old.cdx", "x");
  EXPECT_TRUE(task.RemoveFileWithRetry(dir / "OLD.CDX"));  // found whatever the case
  EXPECT_FALSE(platform::DefaultEnv()->FileExists(dir / "old.cdx"));
  EXPECT_TRUE(clock.sleeps().empty());
}

}  // namespace
