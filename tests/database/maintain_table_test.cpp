// The treatment of one table on small tables built here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "damaged_record.h"
#include "database/catalogue.h"
#include "db_test_util.h"
#include "engine/crypto.h"
#include "fault_env.h"
#include "platform/os/activity.h"
#include "platform/os/env.h"
#include "platform/os/path.h"
#include "tools/sample/sample_tables.h"

namespace {

using dbtest::Row;

// Sixteen characters, the length that is passed to code4encryptInit with it.
constexpr char kTestKey[] = "K3y-for-t3sts-16";

// FILENAME has to stay the first field, because Names cuts it out of the record by position.
// CLNTNAME is in neither tag, so it can differ between records without affecting a key.
const std::vector<engine::FieldSpec> kFiveCharFields = {{"FILENAME", 'C', 12}, {"RecordGUID", 'C', 38},
                                                        {"CLNTNAME", 'C', 20}};

// A one-digit number gives 38 characters, the exact width of the RecordGUID column.
std::string Guid(int i) { return "{0000000" + std::to_string(i) + "-0000-0000-0000-000000000000}"; }

// googletest builds a new fixture object for each test, so the directory, the engine context and
// both counters start afresh. Within one test recordsImpacted adds up over the calls of
// MaintainTable.
class MaintainTableTest : public dbtest::TaskTest {
 protected:
  // A table of the five-character list: PRIMTAG on FILENAME and GUID_T,
  // both unique and without filter.
  std::string FiveChar(const std::vector<Row>& rows, const std::string& name = "CLNTS.DBF") {
    // The base name decides which tag list the table gets, so a different name may bring other
    // tags than the two named above.
    std::string path = dir / name;
    dbtest::WriteTable(path, kFiveCharFields, rows);
    return path;
  }
  static Row Live(const std::string& file, int guid, const std::string& name = "") {
    return Row{false, {file, Guid(guid), name}};
  }
  // The record is appended and then marked deleted by WriteTable, so it still takes up a record
  // number until a pack.
  static Row Dead(const std::string& file, int guid) { return Row{true, {file, Guid(guid), "GONE"}}; }

  // The FILENAME of every record, trailing blanks removed.
  static std::vector<std::string> Names(const dbtest::TableContents& t) {
    std::vector<std::string> out;
    for (const auto& r : t.records) {
      // Byte 0 is the deletion flag, so the 12 characters of FILENAME start at byte 1.
      std::string s = r.bytes.substr(1, 12);
      // For a name of blanks only, find_last_not_of returns npos, and npos + 1 wraps to 0, so the
      // whole string is erased.
      s.erase(s.find_last_not_of(' ') + 1);
      // A deleted record shows as "TX1*". An expected list without stars therefore also states
      // that no deleted record is left in the table.
      out.push_back(s + (r.deleted ? "*" : ""));
    }
    return out;
  }
  // The extension is compared in lower case, so an index is listed whether it was written as .cdx
  // or .CDX.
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
  // The four GUIDs differ, so PRIMTAG alone has repeats: of the three TX2 records one stays, two
  // are deleted, and the pack brings the header count from 4 to 2.
  std::string path = FiveChar({Live("TX1", 1), Live("TX2", 2, "A"), Live("TX2", 3, "B"), Live("TX2", 4, "C")});
  EXPECT_EQ(tables.MaintainTable(path), 0);
  EXPECT_EQ(recordsImpacted, 2);
  EXPECT_EQ(clientraSize, 4);  // read right after the deletion, before the pack
  EXPECT_EQ(context.errorCode, 0);
  dbtest::TableContents t = dbtest::ReadTable(path);
  EXPECT_EQ(t.headerCount, 2u);
  EXPECT_EQ(Names(t), (std::vector<std::string>{"TX1", "TX2"}));
  auto tags = dbtest::ReadIndex(path, "");
  // Asserted before the lookups, because operator[] on the map would quietly add a missing tag
  // with no keys.
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags["PRIMTAG"].keys.size(), 2u);
  EXPECT_EQ(tags["GUID_T"].keys.size(), 2u);
  EXPECT_TRUE(tags["PRIMTAG"].summary.unique);
}

TEST_F(MaintainTableTest, RepeatsAreDeletedWithoutASyncEach) {
  std::vector<Row> rows;
  // Names come round every 20 rows while the GUIDs do not, so 60 rows hold 20 names three times
  // each. That makes 40 deletions, and a sync for each of them would go far beyond the limit of 12
  // below.
  for (int i = 0; i < 60; ++i) rows.push_back(Live("TX" + std::to_string(i % 20), i));
  std::string path = FiveChar(rows);
  cvtest::ScopedFaultEnv env;
  EXPECT_EQ(tables.MaintainTable(path), 0);
  EXPECT_EQ(recordsImpacted, 40);
  // The marks are made durable together before the pack; the pack and the
  // index builds sync a handful of files of their own.
  EXPECT_LT(env->Calls(cvtest::FileOp::kSync), 12u);
  EXPECT_EQ(dbtest::ReadTable(path).headerCount, 20u);
}

TEST_F(MaintainTableTest, KeysAreComparedAsTheUniqueIndexComparesThem) {
  // AAA repeats exactly, so the build fails and the scan runs. Keys that
  // differ in letter case or in a character other than a trailing blank are
  // distinct to the index, so their records stay.
  std::string path = FiveChar({Live("AAA", 1), Live("AAA", 2), Live("ABC", 3), Live("abc", 4), Live("Abc ", 5),
                               Live("B1", 6), Live("B1\t", 7), Live("C1", 8), Live("C1  ", 9)});
  EXPECT_EQ(tables.MaintainTable(path), 0);
  EXPECT_EQ(recordsImpacted, 2);  // the second AAA; C1 and "C1  " are one padded key
  // Trimming takes off blanks only, so "Abc " reads back as "Abc" while the tab of "B1\t" stays.
  // Nine records less the two repeats leave these seven, still in the order they were written.
  EXPECT_EQ(Names(dbtest::ReadTable(path)), (std::vector<std::string>{"AAA", "ABC", "abc", "Abc", "B1", "B1\t", "C1"}));
  auto tags = dbtest::ReadIndex(path, "");
  EXPECT_EQ(tags["PRIMTAG"].keys.size(), 7u);
}

TEST_F(MaintainTableTest, DeletedRecordBetweenEqualKeysDoesNotSaveTheSecond) {
  std::string path = FiveChar({Live("TX1", 1), Dead("TX1", 2), Live("TX1", 3)});
  // Records 1 and 3 share TX1 with a deleted record between them. The deleted one must neither
  // count as a repeat nor break the comparison of its neighbours, so exactly one deletion is
  // counted and the pack drops both records.
  EXPECT_EQ(tables.MaintainTable(path), 0);
  EXPECT_EQ(recordsImpacted, 1);
  EXPECT_EQ(Names(dbtest::ReadTable(path)), (std::vector<std::string>{"TX1"}));
}

TEST_F(MaintainTableTest, DeletedRecordRepeatingALiveKeyEndsWithAWholeIndex) {
  // The build counts the deleted record in the unfiltered unique tags and
  // fails; the scan passes deleted records over and deletes nothing. The
  // table must still end packed with its index.
  std::string path = FiveChar({Live("TX1", 1), Dead("TX1", 1), Live("TX2", 2)});
  EXPECT_EQ(tables.MaintainTable(path), 0);
  EXPECT_EQ(recordsImpacted, 0);
  dbtest::TableContents t = dbtest::ReadTable(path);
  EXPECT_EQ(Names(t), (std::vector<std::string>{"TX1", "TX2"}));
  auto tags = dbtest::ReadIndex(path, "");
  ASSERT_EQ(tags.size(), 2u);
  // Two keys in each tag show that the index describes the packed table: record 2 is gone from it,
  // and with it the repeat of both TX1 and its GUID.
  EXPECT_EQ(tags["PRIMTAG"].keys.size(), 2u);
  EXPECT_EQ(tags["GUID_T"].keys.size(), 2u);
}

TEST_F(MaintainTableTest, EmptyTableGetsItsIndex) {
  std::string path = FiveChar({});
  EXPECT_EQ(tables.MaintainTable(path), 0);
  EXPECT_EQ(recordsImpacted, 0);
  auto tags = dbtest::ReadIndex(path, "");
  // This check is what proves that the tags exist; the lookup in the next line would find no keys
  // for a missing tag as well.
  EXPECT_EQ(tags.size(), 2u);
  EXPECT_TRUE(tags["PRIMTAG"].keys.empty());
}

TEST_F(MaintainTableTest, CleanTableIsStillPacked) {
  std::string path = FiveChar({Live("TX1", 1), Dead("TX9", 9), Live("TX2", 2)});
  EXPECT_EQ(tables.MaintainTable(path), 0);
  // The counter covers records that the run itself marks as repeats. TX9 was deleted beforehand,
  // so the pack drops it without its being counted.
  EXPECT_EQ(recordsImpacted, 0);
  EXPECT_EQ(Names(dbtest::ReadTable(path)), (std::vector<std::string>{"TX1", "TX2"}));
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(MaintainTableTest, NonUniqueTagsAreNeverScanned) {
  std::string path = dir / "VIEWS.DBF";
  std::vector<engine::FieldSpec> fields = {
      {"FORMSET", 'C', 8}, {"KEY", 'C', 10}, {"NAME", 'C', 20}, {"WKSTNID", 'C', 10}};
  dbtest::WriteTable(path, fields,
                     {{false, {"S1", "K1", "N", "W1"}}, {false, {"S1", "K1", "N", "W1"}}, {false, {"s1", "k1", "n", "w1"}}});
  // Records 1 and 2 are alike in all fields and record 3 differs only in letter case. With no
  // unique tag in the list, repeats are allowed and all three must stay.
  EXPECT_EQ(tables.MaintainTable(path), 0);
  EXPECT_EQ(recordsImpacted, 0);
  EXPECT_EQ(dbtest::ReadTable(path).records.size(), 3u);
  // VIEWS is catalogued without a production index, so its index is opened by an explicit path.
  auto tags = dbtest::ReadIndex(path, dir / "views.cdx");
  EXPECT_EQ(tags.size(), 4u);
  // A tag that is not unique holds one key for each record, the repeated K1 included.
  EXPECT_EQ(tags["KEYTAG"].keys.size(), 3u);
}

TEST_F(MaintainTableTest, PathWithoutTableExtensionOpensNothing) {
  // C18.DBF is in the catalogue, so it can only be the extension that has this path refused.
  std::string path = dir / "C18.TXT";
  dbtest::WriteTable(path, kFiveCharFields, {Live("TX1", 1)});
  std::string before = cvtest::ReadFile(path);
  // The null tag list does no harm because the extension is refused first; a list is needed only
  // for a path that passes that check.
  EXPECT_EQ(tables.RebuildIndex(path, nullptr, true), -200);
  EXPECT_EQ(tables.MaintainTable(path), -200);
  EXPECT_EQ(cvtest::ReadFile(path), before);
  EXPECT_TRUE(IndexFiles().empty());
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(MaintainTableTest, IndexFailingForAnotherReasonYieldsMinus310AndNoIndexFile) {
  // No RecordGUID column: GUID_T cannot be built.
  std::string path = dir / "CLNTS.DBF";
  // PRIMTAG alone could be built from this column. The list succeeds or fails as a whole, so no
  // index with only some of its tags may be left behind.
  dbtest::WriteTable(path, {{"FILENAME", 'C', 12}}, {{false, {"TX1"}}});
  EXPECT_EQ(tables.MaintainTable(path), -310);
  EXPECT_EQ(context.errorCode, 0);
  EXPECT_TRUE(IndexFiles().empty());
}

TEST_F(MaintainTableTest, UppercaseDataDirectoryKeepsOneIndexBesideTheTable) {
  std::string data = dir / "DATA";
  ASSERT_TRUE(platform::DefaultEnv()->CreateDirectory(data).ok());
  std::string path = data + "/EFMASTER.DBF";
  dbtest::WriteTable(path, {{"FILENAME", 'C', 12}, {"RecordGUID", 'C', 38}},
                     {{false, {"TX1", Guid(1)}}, {false, {"TX1", Guid(2)}}, {false, {"TX2", Guid(3)}}});
  // These bytes are no index, so the run succeeds only if the file is replaced and not relied on.
  cvtest::WriteFile(data + "/EFMASTER.CDX", std::string(1024, 'x'));  // an old, damaged index
  EXPECT_EQ(tables.MaintainTable(path), 0);
  EXPECT_EQ(recordsImpacted, 1);
  std::vector<platform::DirEntry> entries;
  platform::DefaultEnv()->ListDirectory(data, &entries);
  std::vector<std::string> indexes;
  // Names are compared in lower case so that a second index in another letter case would be
  // counted as well; the one that is left is then opened under the name the directory gives it.
  for (const auto& e : entries)
    if (platform::ToLowerAscii(e.name) == "efmaster.cdx") indexes.push_back(e.name);
  ASSERT_EQ(indexes.size(), 1u);
  auto tags = dbtest::ReadIndex(path, data + "/" + indexes[0]);
  EXPECT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags["PRIMTAG"].keys.size(), 2u);
}

// The build, the removal of the old index, the open and the pack name one
// file: the table's own path with its extension changed, looked up without
// regard to case in the table's directory and nowhere else.
TEST_F(MaintainTableTest, IndexIsTheTablesOwnPathWithItsExtensionChanged) {
  // The paths in all the fields are relative to the case's own directory and joined to it by plain
  // concatenation.
  struct Case {
    const char* what;
    std::string table;                 // relative to the case's directory
    std::vector<std::string> folders;  // made first
    std::vector<std::string> others;   // files of another meaning, left as they are
    std::vector<std::string> old;      // the table's old index, replaced
    std::string index;                 // where the table's index must be
  };
  // These cases need a file system that tells letter cases apart. Where it does not,
  // create_directory returns false for the second folder of a pair and the test stops there.
  const Case cases[] = {
      {"empty sibling folder differing only in case", "Office/EFMASTER.DBF", {"Office", "office"}, {}, {},
       "Office/EFMASTER.CDX"},
      {"sibling folder holding a table's index of the same name", "Clientra/EFMASTER.DBF",
       {"Clientra", "clientra"}, {"clientra/EFMASTER.CDX", "clientra/efmaster.cdx"}, {}, "Clientra/EFMASTER.CDX"},
      {"both letter cases of the index present", "EFMASTER.DBF", {}, {"efmaster.cdx"}, {"EFMASTER.CDX"},
       "EFMASTER.CDX"},
      // The old index goes before the scan; the new one is named after the
      // table, as the engine names a production index.
      {"index in another letter case than the table", "efmaster.dbf", {}, {}, {"EFMASTER.CDX"}, "efmaster.cdx"},
      {"folder name holding .dbf", "Clientra.dbf.d/EFMASTER.DBF", {"Clientra.dbf.d"}, {}, {},
       "Clientra.dbf.d/EFMASTER.CDX"},
      {"production index, both letter cases present", "CLNTS.DBF", {}, {"clnts.cdx"}, {"CLNTS.CDX"}, "CLNTS.CDX"},
      {"production index in another letter case", "CLNTS.DBF", {}, {}, {"clnts.cdx"}, "CLNTS.CDX"},
  };
  // Differs from the old indexes in length and in content, so a file that was replaced or
  // overwritten cannot pass for an untouched one.
  const std::string foreign(1536, 'f');
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A directory for each case keeps the files of one from being found by the lookup of the next.
    // The closing slash is needed for the concatenations below.
    const std::string base = dir / ("case" + std::to_string(n++) + "/");
    platform::Env* env = platform::DefaultEnv();
    ASSERT_TRUE(env->CreateDirectory(base).ok());
    // Made as named: the Env would take "office" for the "Office" there.
    for (const std::string& f : c.folders) ASSERT_TRUE(std::filesystem::create_directory(base + f)) << f;
    for (const std::string& f : c.others) cvtest::WriteFile(base + f, foreign);
    for (const std::string& f : c.old) cvtest::WriteFile(base + f, std::string(1024, 'x'));
    const std::string path = base + c.table;
    // A repeat first: the failed build removes the old index before the
    // scan. Then a clean table: the build, the open and the pack.
    dbtest::WriteTable(path, {{"FILENAME", 'C', 12}, {"RecordGUID", 'C', 38}},
                       {{false, {"TX1", Guid(1)}}, {false, {"TX1", Guid(2)}}, {false, {"TX2", Guid(3)}}});
    EXPECT_EQ(tables.MaintainTable(path), 0);
    // The first run leaves TX1 and TX2 once each, so this one meets no repeats and must keep both
    // records.
    EXPECT_EQ(tables.MaintainTable(path), 0);
    EXPECT_EQ(dbtest::ReadTable(path).records.size(), 2u);

    for (const std::string& f : c.others) EXPECT_TRUE(cvtest::ReadFile(base + f) == foreign) << f;
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(env->ListDirectory(platform::DirectoryPart(base + c.index), &entries).ok());
    std::vector<std::string> indexes;
    for (const auto& e : entries)
      if (platform::ToLowerAscii(e.name).ends_with(".cdx")) indexes.push_back(e.name);
    // The directory of the index may hold that index and the foreign files placed in the same
    // directory, nothing else. With both letter cases present that makes two names; with the
    // sibling folder clientra it is one, as the foreign files lie elsewhere.
    std::vector<std::string> expected = {platform::FileNamePart(c.index)};
    for (const std::string& f : c.others)
      if (platform::DirectoryPart(base + f) == platform::DirectoryPart(base + c.index))
        expected.push_back(platform::FileNamePart(f));
    // A directory listing comes in no fixed order, so both lists are sorted before they are
    // compared.
    std::sort(indexes.begin(), indexes.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(indexes, expected);
    auto tags = dbtest::ReadIndex(path, base + c.index);
    // Two keys for two records show that the file under this name is the rebuilt index and not the
    // filler written before the run.
    EXPECT_EQ(tags["GUID_T"].keys.size(), 2u);
  }
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(MaintainTableTest, UncataloguedTableIsOnlyHeaderRepaired) {
  std::string path = dir / "CLIENTS.DBF";
  // A repeat and a deleted record are put in on purpose: a scan or a pack of this table would
  // change its bytes and be noticed.
  dbtest::WriteTable(path, kFiveCharFields, {Live("TX1", 1), Live("TX1", 1), Dead("TX2", 2)});
  std::string bytes = cvtest::ReadFile(path);
  bytes[4] = 9;  // header count 9 for 3 records
  cvtest::WriteFile(path, bytes);
  const std::string index(2048, 'i');
  cvtest::WriteFile(dir / "CLIENTS.CDX", index);
  EXPECT_EQ(tables.MaintainTable(path), -310);
  std::string after = cvtest::ReadFile(path);
  // Byte 4 is the lowest byte of the record count, so a count of 3 shows in it alone.
  EXPECT_EQ(after[4], 3);
  // Putting the wrong count back lets the next line compare the whole file, which shows that the
  // repair changed nothing else.
  after[4] = 9;
  EXPECT_EQ(after, bytes);
  EXPECT_EQ(cvtest::ReadFile(dir / "CLIENTS.CDX"), index);
}

TEST_F(MaintainTableTest, TableHeldElsewhereIsTriedSixTimesTenSecondsApart) {
  std::string path = FiveChar({Live("TX1", 1)});
  std::unique_ptr<platform::File> holder;
  // Opened for exclusive use and kept open, so the attempts of the maintenance fail until Close is
  // called below.
  ASSERT_TRUE(platform::DefaultEnv()->OpenFile(path, platform::kOpenReadWrite | platform::kOpenExclusive, &holder).ok());
  const int32_t rc = tables.MaintainTable(path);
  EXPECT_LT(rc, 0);
  EXPECT_EQ(context.errorCode, 0);
  // Checked before the second run, and against the fake clock, so the sixty seconds of waiting are
  // recorded and not spent.
  EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>(6, 10000));
  holder->Close();
  // Free again: the next table starts clean.
  EXPECT_EQ(tables.MaintainTable(path), 0);
}

TEST_F(MaintainTableTest, OnlyOpensAnotherProgramCanClearAreWaitedFor) {
  engine::Options encrypted;
  encrypted.key = kTestKey;
  encrypted.encrypt = true;
  struct Case {
    const char* what;
    const char* name;
    bool write;
    engine::Options options;
    int32_t code;
    size_t waits;
  };
  const Case cases[] = {
      {"access denied", "DENYS.DBF", true, engine::Options(), -60, 6},
      {"not there", "GONEX.DBF", false, engine::Options(), -60, 0},
      {"encrypted, no key configured", "CRYPT.DBF", true, encrypted, -1100, 0},
      {"field of an unknown type", "FTYPE.DBF", true, engine::Options(), -230, 0},
      // Last: the context keeps the key.
      {"encrypted, another key configured", "CRYPT.DBF", true, encrypted, -1110, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / c.name;
    if (c.write) dbtest::WriteTable(path, kFiveCharFields, {Live("TX1", 1)}, c.options);
    if (std::string(c.name) == "FTYPE.DBF") {
      std::string bytes = cvtest::ReadFile(path);
      // The first field descriptor follows the 32-byte header and has its type at offset 11; X is
      // no type the engine accepts here.
      bytes[32 + 11] = 'X';
      cvtest::WriteFile(path, bytes);
    }
    if (c.code == -1110) {
      // Also sixteen characters, but not the key the table was written with, so the code becomes
      // -1110 instead of the -1100 for no key at all.
      ASSERT_EQ(code4encryptInit(&context, "Another-key-16ch", 16), 0);
    }
    const std::string before = c.write ? cvtest::ReadFile(path) : std::string();
    cvtest::ScopedFaultEnv env;
    // The rule is added after the table has been written, as it would refuse that open too. It
    // names denys.dbf only and leaves the other cases alone.
    env->AddRule(cvtest::Refuse(cvtest::Mask(cvtest::FileOp::kOpen), "denys.dbf", cvtest::PermissionDenied()));
    // The clock keeps its waits across the cases, so each case is judged by how many it adds.
    const size_t sleptBefore = clock.sleeps().size();
    EXPECT_EQ(tables.MaintainTable(path), c.code);
    EXPECT_EQ(context.errorCode, 0);
    EXPECT_EQ(clock.sleeps().size() - sleptBefore, c.waits);
    if (c.write) {
      EXPECT_EQ(cvtest::ReadFile(path), before);
    }
  }
  // A FIFO, a directory or a link under a table's name stays what it is.
  ASSERT_EQ(mkfifo((dir / "FIFOS.DBF").c_str(), 0644), 0);
  std::filesystem::create_directory(dir / "DIREC.DBF");
  dbtest::WriteTable(dir / "REALT.DBF", kFiveCharFields, {Live("TX1", 1)});
  // The link leads to a sound table, so the refusal is owed to the link itself and not to what it
  // points at.
  std::filesystem::create_symlink(dir / "REALT.DBF", dir / "LINKS.DBF");
  for (const char* name : {"FIFOS.DBF", "DIREC.DBF", "LINKS.DBF"}) {
    SCOPED_TRACE(name);
    const size_t sleptBefore = clock.sleeps().size();
    EXPECT_EQ(tables.MaintainTable(dir / name), -60);
    // Waiting would not turn any of these into a table, so none of them may cost a retry.
    EXPECT_EQ(clock.sleeps().size() - sleptBefore, 0u);
  }
}

TEST_F(MaintainTableTest, ProductionAndNamedIndexes) {
  // A copy-list table gets the production index and its header flag; a
  // named table an index of the same name given explicitly, flag left alone.
  std::string copy = dir / "CLIENT01.DBF";
  dbtest::WriteTable(copy, {{"FILENAME", 'C', 12}, {"COPYNUM", 'N', 9}, {"RecordGUID", 'C', 38}},
                     {{false, {"TX1", "1", Guid(1)}}, {false, {"TX1", "2", Guid(2)}}});
  // The first key is FILENAME followed by COPYNUM as nine digits' width, so TX1 with copy 1 and
  // TX1 with copy 2 are different keys and both records stay.
  EXPECT_EQ(tables.MaintainTable(copy), 0);
  EXPECT_TRUE(dbtest::ReadTable(copy).productionFlag);
  auto tags = dbtest::ReadIndex(copy, "");
  EXPECT_EQ(tags["PRIMTAG"].keys.size(), 2u);

  std::string named = dir / "BPAUTH.DBF";
  dbtest::WriteTable(named, {{"FILENAME", 'C', 12}, {"DISBNUM", 'C', 2}, {"RecordGUID", 'C', 38}},
                     {{false, {"TX1", "01", Guid(1)}}});
  EXPECT_EQ(tables.MaintainTable(named), 0);
  // With the flag unset the table does not announce an index, which is why the next line passes
  // the path of the index.
  EXPECT_FALSE(dbtest::ReadTable(named).productionFlag);
  EXPECT_EQ(dbtest::ReadIndex(named, dir / "BPAUTH.CDX").size(), 4u);
}

TEST_F(MaintainTableTest, EncryptedTableIsRepairedRebuiltAndStaysEncrypted) {
  // The key is set before encryption is switched on, and it is the same one the sample table is
  // written with, so the run can both read the records and write them back encrypted.
  ASSERT_EQ(code4encryptInit(&context, kTestKey, 16), 0);
  ASSERT_EQ(code4encryptFile(&context, 1), 0);
  sample::TableOptions o;
  o.engine.key = kTestKey;
  o.engine.encrypt = true;
  const std::string path = dir / "EFMAIN.DBF";
  ASSERT_EQ(sample::WriteSampleTable(path, *sample::FindSchema("EFMAIN"), o), 0);
  std::string raw = cvtest::ReadFile(path);
  // Bytes 4 to 7 hold the count, lowest byte first, and now say 1. Unless the header is repaired
  // from the file's length, the other records would be passed over.
  raw[4] = 1;
  raw[5] = raw[6] = raw[7] = 0;
  cvtest::WriteFile(path, raw);

  EXPECT_EQ(tables.MaintainTable(path), 0);
  // A lower bound, since the sample may hold repeats beyond the ones asked for.
  EXPECT_GE(recordsImpacted, int32_t(o.duplicates));

  engine::Options readWithKey;
  readWithKey.key = kTestKey;
  std::unique_ptr<engine::Table> t;
  ASSERT_EQ(engine::Table::Open(path, readWithKey, &t), 0);
  EXPECT_TRUE(t->encrypted());
  // Ties the counter to the table: what was written less what was reported as deleted must be what
  // is left.
  EXPECT_EQ(t->recordCount(), o.records + o.duplicates - uint32_t(recordsImpacted));
  std::unique_ptr<engine::Index> ix;
  ASSERT_EQ(engine::Index::Open(t.get(), dir / "efmain.cdx", &ix), 0);
  uint64_t keys = 0;
  ASSERT_EQ(ix->CountKeys("GUID_T", &keys), 0);
  // GUID_T must hold one key for each remaining record.
  EXPECT_EQ(keys, t->recordCount());
  // Without the key the records stay unreadable.
  std::unique_ptr<engine::Table> plain;
  EXPECT_NE(engine::Table::Open(path, engine::Options(), &plain), 0);
}

// A record whose deletion flag is neither ' ' nor '*' (in an encrypted
// table, one bit flipped in the record's first 16 bytes) is damaged: the
// treatment stops before anything is written, and every file stays byte for
// byte, the header's count too.
TEST_F(MaintainTableTest, ADamagedRecordLeavesTheTableAsItIs) {
  // Few key rounds for the files made here, as the crash tests take them.
  struct FewKeyRounds {
    FewKeyRounds() { engine::UseKeyDerivationRounds(10); }
    ~FewKeyRounds() { engine::UseKeyDerivationRounds(0); }
  } rounds;
  ASSERT_EQ(code4encryptInit(&context, kTestKey, 16), 0);
  struct Case {
    const char* what;
    bool encrypted;
    char flag;  // plain tables; encrypted ones get a bit flipped instead
    uint32_t headerShort;  // records the header counts fewer than the file holds
  };
  const Case cases[] = {
      {"plain, flag A", false, 'A', 0},
      {"plain, flag 0x1A", false, '\x1a', 0},
      {"encrypted, one bit of the first block flipped", true, 0, 0},
      {"plain, flag A, the header counting two records too few", false, 'A', 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cvtest::TempDir here;
    ASSERT_EQ(code4encryptFile(&context, c.encrypted ? 1 : 0), 0);
    sample::TableOptions o;
    o.engine.key = c.encrypted ? kTestKey : "";
    o.engine.encrypt = c.encrypted;
    const std::string path = here / "EFMAIN.DBF";
    ASSERT_EQ(sample::WriteSampleTable(path, *sample::FindSchema("EFMAIN"), o), 0);
    {
      // The old index a tune-up would replace.
      std::unique_ptr<engine::Table> t;
      ASSERT_EQ(engine::Table::Open(path, o.engine, &t), 0);
      std::unique_ptr<engine::Index> ix;
      ASSERT_EQ(engine::Index::Create(t.get(), "", {{"FILENAME_T", "FILENAME", "", false}}, &ix), 0);
    }
    if (c.encrypted) {
      const std::string garbled = cvtest::FlipBitOfFirstBlock(path, 3, kTestKey);
      EXPECT_FALSE(engine::ValidDeletionFlag(garbled[0]));  // read as live without the check
    } else {
      cvtest::SetDeletionFlag(path, 3, c.flag);
    }
    if (c.headerShort) {
      std::string raw = cvtest::ReadFile(path);
      raw[4] = char(uint8_t(raw[4]) - c.headerShort);
      cvtest::WriteFile(path, raw);
    }
    const std::string table = cvtest::ReadFile(path), index = cvtest::ReadFile(here / "EFMAIN.CDX");

    EXPECT_EQ(tables.MaintainTable(path), -280);
    EXPECT_EQ(context.errorCode, 0);
    EXPECT_EQ(recordsImpacted, 0);
    EXPECT_TRUE(cvtest::ReadFile(path) == table);
    EXPECT_TRUE(cvtest::ReadFile(here / "EFMAIN.CDX") == index);
    std::vector<platform::DirEntry> entries;
    platform::DefaultEnv()->ListDirectory(here.path(), &entries);
    EXPECT_EQ(entries.size(), 2u);  // nothing left beside them
  }
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(MaintainTableTest, DeletionThatCannotBeWrittenIsNotCounted) {
  const std::string path = dir / "CLNTS.DBF";
  dbtest::WriteTable(path, {{"FILENAME", 'C', 12}, {"RecordGUID", 'C', 38}},
                     {{false, {"TX1", "G1"}}, {false, {"TX1", "G2"}}});
  const std::string before = cvtest::ReadFile(path);
  cvtest::ScopedFaultEnv env;
  // Added after the table is in place, so it is the writes of the run that fail and not those that
  // set up the test.
  env->AddRule(cvtest::Refuse(cvtest::Mask(cvtest::FileOp::kWrite), "clnts.dbf", cvtest::NoSpaceError()));
  EXPECT_NE(tables.MaintainTable(path), 0);
  // A deletion counts only once its mark has been written; otherwise the counter would report a
  // record that is still live in the file.
  EXPECT_EQ(recordsImpacted, 0);
  EXPECT_EQ(context.errorCode, 0);
  EXPECT_EQ(cvtest::ReadFile(path), before);
}

TEST_F(MaintainTableTest, RemoveFileWithRetry) {
  // A file that is not there counts as removed, so a table without an old index needs no special
  // case.
  EXPECT_TRUE(tables.RemoveFileWithRetry(dir / "absent.cdx"));
  cvtest::WriteFile(dir / "old.cdx", "x");
  EXPECT_TRUE(tables.RemoveFileWithRetry(dir / "OLD.CDX"));  // found whatever the case
  EXPECT_FALSE(platform::DefaultEnv()->FileExists(dir / "old.cdx"));
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(MaintainTableTest, RemoveFileWithRetryGivesUpAfterSixAttempts) {
  cvtest::ScopedFaultEnv env;
  env->AddRule(cvtest::Refuse(cvtest::Mask(cvtest::FileOp::kRemove), "stuck.cdx", cvtest::PermissionDenied()));
  // Written with the rule already in force, which is possible because the rule refuses removals
  // only.
  cvtest::WriteFile(dir / "stuck.cdx", "x");
  EXPECT_FALSE(tables.RemoveFileWithRetry(dir / "stuck.cdx"));
  EXPECT_EQ(env->Calls(cvtest::FileOp::kRemove), 6u);
  // A removal that succeeds at once waits for nothing, so the waits come after the attempts. Six
  // of them for six attempts mean that the last refusal is followed by a wait as well.
  EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>(6, 10000));
  EXPECT_TRUE(platform::DefaultEnv()->FileExists(dir / "stuck.cdx"));
}

TEST_F(MaintainTableTest, RemoveFileWithRetryDoesNotWaitForALinkInTheIndexsPlace) {
  cvtest::WriteFile(dir / "target.bin", "outside");
  ASSERT_EQ(symlink((dir / "target.bin").c_str(), (dir / "linked.cdx").c_str()), 0);
  // False without a wait: the link is still in the way, and trying again would not change that.
  // The file it points at must keep its content.
  EXPECT_FALSE(tables.RemoveFileWithRetry(dir / "linked.cdx"));
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_EQ(cvtest::ReadFile(dir / "target.bin"), "outside");
}


}  // namespace

TEST_F(MaintainTableTest, WaitsForAHeldTableAreToldWithTheirAttempt) {
  struct Waits : platform::ActivityObserver {
    void OnActivity(const platform::Activity& a) override {
      seen.push_back(std::string(a.subject) + " " + std::string(a.step) + ": " + std::string(a.reason) + " " +
                     std::to_string(a.attempt) + "/" + std::to_string(a.maximum));
    }
    std::vector<std::string> seen;
  } waits;
  std::string path = FiveChar({Live("TX1", 1)});
  std::unique_ptr<platform::File> holder;
  ASSERT_TRUE(platform::DefaultEnv()->OpenFile(path, platform::kOpenReadWrite | platform::kOpenExclusive, &holder).ok());
  platform::SetActivityObserver(&waits);
  EXPECT_EQ(tables.MaintainTable(path), e4locked);
  // The engine's own message: the code's text, the path and the system's reason.
  const std::string held = tables.FailureMessage();
  EXPECT_EQ(held.rfind("the file is in use by another program", 0), 0u) << held;
  EXPECT_NE(held.find(path), std::string::npos) << held;
  holder->Close();
  EXPECT_EQ(tables.MaintainTable(path), 0);  // free again: nothing waited for
  EXPECT_EQ(tables.FailureMessage(), "");
  platform::SetActivityObserver(nullptr);
  ASSERT_EQ(waits.seen.size(), 6u);
  EXPECT_EQ(clock.sleeps().size(), 6u);
  for (size_t i = 0; i < waits.seen.size(); ++i)
    EXPECT_EQ(waits.seen[i], path + " opening: held by another program " + std::to_string(i + 1) + "/6");
}

TEST_F(MaintainTableTest, AFailureKeepsTheEnginesMessageOrTheCodesText) {
  // No catalogue entry: the code's own words.
  const std::string stranger = dir / "STRANGER.DBF";
  cvtest::WriteFile(stranger, cvtest::ReadFile(FiveChar({Live("TX1", 1)})));
  EXPECT_EQ(tables.MaintainTable(stranger), database::kUncatalogued);
  EXPECT_EQ(tables.FailureMessage(), "the table is not in the catalogue");
  // A directory where the index goes: the build's message names it.
  std::string path = FiveChar({Live("TX1", 1)});
  const std::string index = database::IndexPathOf(path);
  std::filesystem::remove(index);
  std::filesystem::create_directory(index);
  EXPECT_NE(tables.MaintainTable(path), 0);
  EXPECT_NE(tables.FailureMessage().find(index), std::string::npos) << tables.FailureMessage();
}
