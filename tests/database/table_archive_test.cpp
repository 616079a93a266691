// The archive of what the treatment of a table removes: written before the
// table changes, once per record even across a stopped run, encrypted and
// with the table's access, kept as long as the settings say, and restored.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "database/table_archive.h"
#include "db_test_util.h"
#include "engine/index.h"
#include "engine/inspect.h"
#include "engine/table.h"
#include "fault_env.h"
#include "platform/os/env.h"

namespace {

using dbtest::Row;
namespace fs = std::filesystem;

// Sixteen characters, the length given beside it to code4encryptInit; the two have to change
// together.
constexpr char kTestKey[] = "K3y-for-t3sts-16";
// 2027-01-04 11:22:33 UTC, and a run a day later.
constexpr int64_t kRunTime = 1799061753;
constexpr int64_t kDay = 86400;

// The order counts: rows are written, and some fields read back, by position (0, 1, 2). The
// refusals in the restore tests show FILENAME values as the keys of PRIMTAG and RecordGUID values
// as those of GUID_T.
const std::vector<engine::FieldSpec> kFields = {{"FILENAME", 'C', 12}, {"RecordGUID", 'C', 38}, {"CLNTNAME", 'C', 20}};

// Takes one digit: Guid(2) is "{00000002-0000-0000-0000-000000000000}", 38 characters, which just
// fills the RecordGUID field. From 10 on the text would be too long for it.
std::string Guid(int i) { return "{0000000" + std::to_string(i) + "-0000-0000-0000-000000000000}"; }
Row Live(const std::string& file, int guid, const std::string& name = "") { return Row{false, {file, Guid(guid), name}}; }
Row Dead(const std::string& file, int guid) { return Row{true, {file, Guid(guid), "GONE"}}; }

// On a string of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the first erase
// empties it. The second erase then has to be given a length of 0, hence the test for npos.
std::string Trim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
  return s;
}

// One archived record, its fields by name, trailing blanks dropped.
using Entry = std::map<std::string, std::string>;

struct ArchiveRead {
  std::vector<std::string> files;  // names, oldest first
  std::vector<Entry> entries;
};

// A file that does not open fails the test but keeps its name in files, so the names and the
// records can be checked apart. With a single file, entries[i] is its record i + 1.
ArchiveRead ReadArchive(const std::string& dir, const std::string& key = "") {
  ArchiveRead out;
  engine::Options o;
  o.key = key;
  o.readOnly = true;
  for (const database::ArchiveFile& f : database::ListArchiveFiles(dir)) {
    out.files.push_back(fs::path(f.path).filename().string());
    std::unique_ptr<engine::Table> t;
    EXPECT_EQ(engine::Table::Open(f.path, o, &t), 0) << f.path;
    if (!t) continue;
    for (uint32_t r = 1; r <= t->recordCount(); ++r) {
      EXPECT_EQ(t->Go(r), 0);
      Entry e;
      for (size_t i = 0; i < t->fields().size(); ++i) e[t->fields()[i].name] = Trim(t->FieldText(int(i)));
      out.entries.push_back(e);
    }
    t->Close();
  }
  return out;
}

class TableArchiveTest : public dbtest::TaskTest {
 protected:
  // The empty text stands for the default of 90 days kept. The fixed run time makes the file names
  // and ARC_TIME predictable.
  database::ArchiveSettings Settings(int64_t at = kRunTime) { return database::ArchiveSettingsFrom("", at); }
  database::TableMaintenance Archiving(int64_t at = kRunTime) {
    return database::TableMaintenance(&context, {&recordsImpacted, &clientraSize}, database::RetryPolicy(),
                                      Settings(at));
  }
  std::string Table(const std::vector<Row>& rows, const engine::Options& options = engine::Options()) {
    const std::string path = dir / "CLNTS.DBF";
    dbtest::WriteTable(path, kFields, rows, options);
    return path;
  }
  // Ends in a slash, so that a file name can be appended as it is.
  std::string ArchiveDir() { return dir / "CVLOG-Archive/"; }
};

// Records 3 and 5 repeat a key of PRIMTAG and of GUID_T, record 4 was
// deleted before the run.
std::vector<Row> Mixed() {
  // Record 2 comes first with both TX2 and Guid(2) and is kept, so record 3 goes for the first key
  // and record 5 for the second. Records 1 and 2 are left, and three are archived. The tests name
  // these record numbers, so a row added in the middle breaks them.
  return {Live("TX1", 1), Live("TX2", 2, "A"), Live("TX2", 3, "B"), Dead("TX9", 9), Live("TX3", 2, "C")};
}

TEST_F(TableArchiveTest, EveryRemovedRecordIsArchivedWithItsReasonBeforeTheTableChanges) {
  const std::string path = Table(Mixed());
  // A mode the usual umask of 022 would not give a new file, so the check at the end shows that
  // the archive took it from the table.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  EXPECT_EQ(Archiving().MaintainTable(path), 0);
  EXPECT_EQ(dbtest::ReadTable(path).headerCount, 2u);

  const ArchiveRead a = ReadArchive(ArchiveDir());
  ASSERT_EQ(a.files, std::vector<std::string>{"CLNTS.20270104-112233.dbf"});
  ASSERT_EQ(a.entries.size(), 3u);
  // Looked up by the number each record had in the table, so the test does not depend on the order
  // they were archived in. A number that is missing gives an empty entry, whose at() throws and
  // fails the test.
  std::map<std::string, Entry> byRecno;
  for (const Entry& e : a.entries) byRecno[e.at("ARC_RECNO")] = e;
  EXPECT_EQ(byRecno["3"].at("ARC_REASON"), "R");
  EXPECT_EQ(byRecno["3"].at("ARC_TAG"), "PRIMTAG");
  EXPECT_EQ(byRecno["3"].at("ARC_KEY"), "TX2");
  EXPECT_EQ(byRecno["3"].at("CLNTNAME"), "B");
  EXPECT_EQ(byRecno["5"].at("ARC_REASON"), "R");
  EXPECT_EQ(byRecno["5"].at("ARC_TAG"), "GUID_T");
  EXPECT_EQ(byRecno["5"].at("ARC_KEY"), Guid(2));
  EXPECT_EQ(byRecno["4"].at("ARC_REASON"), "D");
  EXPECT_EQ(byRecno["4"].at("FILENAME"), "TX9");
  // A record that goes because it was deleted repeats no key, so its tag stays empty.
  EXPECT_EQ(byRecno["4"].at("ARC_TAG"), "");
  for (const Entry& e : a.entries) {
    EXPECT_EQ(e.at("ARC_TIME"), "2027-01-04T11:22:33Z");
    // The table's record count before the treatment, the deleted record included.
    EXPECT_EQ(e.at("ARC_COUNT"), "5");
    // Blank until a restore writes "R" here.
    EXPECT_EQ(e.at("ARC_STATE"), "");
  }
  struct stat st {};
  ASSERT_EQ(::stat((ArchiveDir() + a.files[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(TableArchiveTest, NothingRemovedWritesNothingAndZeroDaysWritesNoArchive) {
  const std::string clean = Table({Live("TX1", 1), Live("TX2", 2)});
  EXPECT_EQ(Archiving().MaintainTable(clean), 0);
  // Not even the folder is made when there is nothing to put in it.
  EXPECT_FALSE(fs::exists(ArchiveDir()));
  const std::string path = Table(Mixed());
  database::TableMaintenance off(&context, {&recordsImpacted, &clientraSize}, database::RetryPolicy(),
                                 database::ArchiveSettingsFrom("0", kRunTime));
  // Zero days turns off the archive, not the treatment: the same three records still go.
  EXPECT_EQ(off.MaintainTable(path), 0);
  EXPECT_EQ(dbtest::ReadTable(path).headerCount, 2u);
  EXPECT_FALSE(fs::exists(ArchiveDir()));
}

// The table's pack commits only after the archive is durable: a failing
// sync of the archive leaves the table as it was.
TEST_F(TableArchiveTest, AnArchiveThatCannotBeMadeDurableStopsThePack) {
  const std::string path = Table({Live("TX1", 1), Dead("TX9", 9)});
  const dbtest::TableContents before = dbtest::ReadTable(path);
  cvtest::ScopedFaultEnv env;
  // Limited to paths in the archive folder, so that the table's own syncs work and the failure can
  // come from the archive alone.
  env->Arm(cvtest::Refuse(cvtest::Mask(cvtest::FileOp::kSync), "CVLOG-Archive", cvtest::IoError()));
  EXPECT_NE(Archiving().MaintainTable(path), 0);
  env->Disarm();
  const dbtest::TableContents after = dbtest::ReadTable(path);
  ASSERT_EQ(after.records.size(), before.records.size());
  // Compares the raw bytes, so a change in any part of a record would show, not just one in the
  // fields the tests read.
  for (size_t i = 0; i < after.records.size(); ++i) EXPECT_EQ(after.records[i].bytes, before.records[i].bytes);
}

// A run stopped after archiving but before its table changed left a pending
// file; the next run removes the same records without archiving them again,
// and the file becomes final with the table's pack.
TEST_F(TableArchiveTest, ARecordArchivedByAStoppedRunIsNotArchivedAgain) {
  const std::string path = Table(Mixed());
  {
    // Plays the first half of a run by hand: record 4 is handed to the archive and beforeChange is
    // called, but the table is closed without a pack.
    TABLE4* t = d4open(&context, path.c_str());
    ASSERT_NE(t, nullptr);
    database::TableArchive stopped(t, Settings());
    const REMOVE4HOOK* hook = stopped.Hook(nullptr);
    engine::Table* table = engine::TableOf(t);
    // The hook is given the table's current record buffer, so the table has to stand on record 4
    // first.
    ASSERT_EQ(table->Go(4), 0);
    ASSERT_EQ(hook->record(hook->arg, 4, table->record(), table->recordLength(), nullptr, 0), 0);
    ASSERT_EQ(hook->beforeChange(hook->arg), 0);
    stopped.Close();
    d4close(t);
  }
  ASSERT_EQ(ReadArchive(ArchiveDir()).files, std::vector<std::string>{"CLNTS.20270104-112233.pending.dbf"});

  EXPECT_EQ(Archiving(kRunTime + kDay).MaintainTable(path), 0);
  const ArchiveRead a = ReadArchive(ArchiveDir());
  EXPECT_EQ(a.files, (std::vector<std::string>{"CLNTS.20270104-112233.dbf", "CLNTS.20270105-112233.dbf"}));
  // A multiset, because a set would hide a second copy of record 4. The stopped run's file holds
  // 4, and the later run adds 3 and 5 in a file of its own.
  std::multiset<std::string> recnos;
  for (const Entry& e : a.entries) recnos.insert(e.at("ARC_RECNO"));
  EXPECT_EQ(recnos, (std::multiset<std::string>{"3", "4", "5"}));
}

// Killed between the pack's commit and the archive's rename: the file stays
// pending, but a table shorter than it was then has lost those records
// already, so a later record of the same number and bytes is archived anew.
TEST_F(TableArchiveTest, APendingFileOfACommittedPackCoversNoLaterRecord) {
  const std::string path = Table({Dead("TXA", 1), Dead("TXB", 2), Live("TXC", 3)});
  {
    cvtest::ScopedFaultEnv env;
    // The second rename of a pending file: the first puts it in place.
    cvtest::FaultRule finish = cvtest::FailNth(cvtest::Mask(cvtest::FileOp::kRename), 2, cvtest::IoError());
    finish.pathContains = ".pending.dbf";
    env->Arm(finish);
    // The run still reports success: by the time this rename fails the pack is done, as the count
    // of 1 below confirms.
    EXPECT_EQ(Archiving().MaintainTable(path), 0);
    // Without this the test could pass with no rename refused, and so prove nothing.
    EXPECT_TRUE(env->Fired());
  }
  ASSERT_EQ(ReadArchive(ArchiveDir()).files, std::vector<std::string>{"CLNTS.20270104-112233.pending.dbf"});
  // Record 1 (TXC now) becomes what record 1 was, deleted again.
  {
    std::unique_ptr<engine::Table> t;
    ASSERT_EQ(engine::Table::Open(path, engine::Options(), &t), 0);
    ASSERT_EQ(t->recordCount(), 1u);
    ASSERT_EQ(t->Go(1), 0);
    // Builds the same content Dead("TXA", 1) wrote at first, with '*' in the first byte as the
    // dBASE mark of a deleted record. Number and bytes now match an entry of the pending file.
    std::string rec = t->BlankRecord();
    t->PutField(&rec, 0, "TXA");
    t->PutField(&rec, 1, Guid(1));
    t->PutField(&rec, 2, "GONE");
    rec[0] = '*';
    ASSERT_EQ(t->Replace(rec), 0);
    ASSERT_EQ(t->Close(), 0);
  }
  EXPECT_EQ(Archiving(kRunTime + kDay).MaintainTable(path), 0);
  const ArchiveRead a = ReadArchive(ArchiveDir());
  EXPECT_EQ(a.files.size(), 2u);
  // Two from the first run and one from the second. Were the pending file taken to cover the new
  // record, there would be two, and the record would leave the table without a copy of its own.
  // Files are read oldest first, so the new one is entries[2].
  ASSERT_EQ(a.entries.size(), 3u);
  EXPECT_EQ(a.entries[2].at("FILENAME"), "TXA");
  EXPECT_EQ(a.entries[2].at("ARC_TIME"), "2027-01-05T11:22:33Z");
}

TEST_F(TableArchiveTest, AnEncryptedTablesArchiveIsEncryptedWithItsKey) {
  // The key is needed twice: the context has it for the treatment, and the engine options below
  // have it for the files the test writes and reads directly.
  ASSERT_EQ(code4encryptInit(&context, kTestKey, 16), 0);
  ASSERT_EQ(code4encryptFile(&context, 1), 0);
  engine::Options o;
  o.key = kTestKey;
  o.encrypt = true;
  const std::string path = Table(Mixed(), o);
  EXPECT_EQ(Archiving().MaintainTable(path), 0);
  const ArchiveRead a = ReadArchive(ArchiveDir(), kTestKey);
  ASSERT_EQ(a.files.size(), 1u);
  EXPECT_EQ(a.entries.size(), 3u);
  const std::string file = ArchiveDir() + a.files[0];
  std::unique_ptr<engine::Table> plain;
  EXPECT_NE(engine::Table::Open(file, engine::Options(), &plain), 0);
  const std::string raw = cvtest::ReadFile(file);
  // TX9 is a value from the table and PRIMTAG one the archive adds in ARC_TAG; neither may be
  // legible in the file's bytes.
  EXPECT_EQ(raw.find("TX9"), std::string::npos);
  EXPECT_EQ(raw.find("PRIMTAG"), std::string::npos);
}

// The archive folder is a real one: a link planted in its place is not
// written through, and the table keeps its records.
TEST_F(TableArchiveTest, ALinkInTheArchiveFoldersPlaceStopsTheTreatment) {
  const std::string path = Table(Mixed());
  const std::string elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, dir / "CVLOG-Archive");
  EXPECT_NE(Archiving().MaintainTable(path), 0);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // All five are still there, the deleted one and the repeats included, since the treatment stops
  // before it removes anything.
  EXPECT_EQ(dbtest::ReadTable(path).records.size(), 5u);
}

TEST_F(TableArchiveTest, ATableWithAnArchiveFieldNameIsNotMaintained) {
  const std::string path = dir / "CLNTS.DBF";
  // ARC_KEY is also a field the archive adds to each record, so the two would clash in one file.
  // The table is left alone, deleted record and all.
  dbtest::WriteTable(path, {{"FILENAME", 'C', 12}, {"RecordGUID", 'C', 38}, {"ARC_KEY", 'C', 5}},
                     {Live("TX1", 1), Dead("TX9", 9)});
  EXPECT_NE(Archiving().MaintainTable(path), 0);
  EXPECT_EQ(dbtest::ReadTable(path).records.size(), 2u);
}

TEST_F(TableArchiveTest, TheCommonTablesPackIsArchivedToo) {
  const std::string path = dir / "eindb.dbf";
  dbtest::WriteTable(path, {{"EIN", 'C', 10}}, {Row{false, {"1"}}, Row{true, {"2"}}, Row{true, {"3"}}});
  database::PackTable(&context, path, Settings());
  EXPECT_EQ(dbtest::ReadTable(path).records.size(), 1u);
  const ArchiveRead a = ReadArchive(ArchiveDir());
  // The archive is named after the table's own file, so tables that share a folder keep their
  // archives apart.
  ASSERT_EQ(a.files, std::vector<std::string>{"eindb.20270104-112233.dbf"});
  ASSERT_EQ(a.entries.size(), 2u);
  EXPECT_EQ(a.entries[0].at("EIN"), "2");
  EXPECT_EQ(a.entries[1].at("EIN"), "3");
}

TEST(ArchiveSettings, KeepDaysText) {
  const struct {
    const char* text;
    bool enabled;
    int keepDays;
  } cases[] = {{"", true, 90}, {"30", true, 30}, {" 7 ", true, 7}, {"0", false, 0}, {"abc", true, 90},
               {"-3", true, 90}, {"12x", true, 90}};
  for (const auto& c : cases) {
    const database::ArchiveSettings s = database::ArchiveSettingsFrom(c.text, kRunTime);
    EXPECT_EQ(s.enabled, c.enabled) << "'" << c.text << "'";
    if (c.enabled) {
      EXPECT_EQ(s.keepDays, c.keepDays) << "'" << c.text << "'";
    }
    EXPECT_EQ(s.runTime, kRunTime);
  }
}

TEST(ArchiveFileNames, TakenApart) {
  const struct {
    const char* name;
    bool ok;
    const char* table;
    const char* stamp;
    bool pending;
  } cases[] = {
      {"C18.20270104-112233.dbf", true, "C18", "20270104-112233", false},
      {"C18.20270104-112233.pending.dbf", true, "C18", "20270104-112233", true},
      {"my.table.20270104-112233-2.DBF", true, "my.table", "20270104-112233-2", false},
      {"C18.dbf", false, "", "", false},
      {"C18.20271304-112233.dbf", false, "", "", false},
      {"C18.20270104-112233.cdx", false, "", "", false},
      {"C18.20270104-112233-.dbf", false, "", "", false},
      {".20270104-112233.dbf", false, "", "", false},
  };
  // The table name is all that comes before the stamp, so it may have dots itself. A suffix such
  // as "-2" belongs to the stamp but leaves the run time as it is. Month 13, a dash with no number
  // after it and an empty table name are refused.
  for (const auto& c : cases) {
    database::ArchiveFileName n;
    ASSERT_EQ(database::ParseArchiveFileName(c.name, &n), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(n.table, c.table);
    EXPECT_EQ(n.stamp, c.stamp);
    EXPECT_EQ(n.pending, c.pending);
    EXPECT_EQ(n.runTime, kRunTime) << c.name;
  }
}

TEST(ArchiveRetention, FilesOlderThanTheDaysKeptGo) {
  cvtest::TempDir dir;
  const std::string archive = dir / "";
  // Besides the files, what stopped runs left while they wrote one: gone a
  // day after their run.
  for (const char* name : {"C18.20261001-000000.dbf", "C18.20261204-112233.pending.dbf", "C18.20270103-000000.dbf",
                           "notes.txt", "C18.dbf", "C18.20270103-000000.pending.dbf.Ab12Cd.tmp",
                           "C18.20270104-110000.pending.dbf.Xy34Zw.tmp"})
    std::ofstream(archive + name) << "x";
  // Thirty days back is 2026-12-05 11:22:33, so the files of October and of December 4 go, the
  // pending one too. The .tmp of January 3 is over 35 hours old and goes; that of 11:00 is 22
  // minutes old and stays. Names that do not parse are left alone.
  EXPECT_EQ(database::ExpireArchives(archive, 30, kRunTime), 3);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(archive)) left.push_back(e.path().filename().string());
  // A directory is listed in no set order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"C18.20270103-000000.dbf", "C18.20270104-110000.pending.dbf.Xy34Zw.tmp",
                                            "C18.dbf", "notes.txt"}));
  // Zero days expires nothing, however old the files are; it does not mean that each file is out
  // of date at once.
  EXPECT_EQ(database::ExpireArchives(archive, 0, kRunTime + 1000 * kDay), 0);
}

class RestoreTest : public TableArchiveTest {
 protected:
  // The tune-up's treatment of Mixed(), then the archive's file and the
  // archive record number of each table record number.
  void Maintain(const engine::Options& options = engine::Options()) {
    path = Table(Mixed(), options);
    ASSERT_EQ(Archiving().MaintainTable(path), 0);
    const std::vector<database::ArchiveFile> files = database::ListArchiveFiles(ArchiveDir());
    ASSERT_EQ(files.size(), 1u);
    file = files[0].path;
    const ArchiveRead a = ReadArchive(ArchiveDir(), options.key);
    for (size_t i = 0; i < a.entries.size(); ++i) archived[a.entries[i].at("ARC_RECNO")] = uint32_t(i + 1);
  }
  // Returns 0 even when a record is refused; the reason is in outcomes, which has one item for
  // each record asked for and is filled anew by each call.
  int32_t Restore(const std::vector<uint32_t>& records) {
    return database::RestoreArchived(&context, path, file, records, &outcomes);
  }
  std::vector<std::string> LiveNames(const std::string& key = "") {
    engine::Options o;
    o.key = key;
    std::unique_ptr<engine::Table> t;
    EXPECT_EQ(engine::Table::Open(path, o, &t), 0);
    std::vector<std::string> out;
    for (uint32_t r = 1; t && r <= t->recordCount(); ++r) {
      EXPECT_EQ(t->Go(r), 0);
      if (!t->deleted()) out.push_back(Trim(t->FieldText(0)) + "/" + Trim(t->FieldText(2)));
    }
    // The index was rebuilt over them.
    std::unique_ptr<engine::Index> ix;
    EXPECT_EQ(engine::Index::Open(t.get(), "", &ix), 0);
    uint64_t keys = 0;
    if (ix) {
      EXPECT_EQ(ix->CountKeys("PRIMTAG", &keys), 0);
    }
    // Each live record should have one key in PRIMTAG, so an index left behind by a restore shows
    // up as a different count.
    EXPECT_EQ(keys, out.size());
    return out;
  }

  std::string path, file;
  // From a record's old number in the table, as text, to its number in the archive file, which is
  // what Restore takes.
  std::map<std::string, uint32_t> archived;
  std::vector<database::RestoreOutcome> outcomes;
};

TEST_F(RestoreTest, ADeletedRecordComesBackAndIsMarkedRestored) {
  Maintain();
  ASSERT_EQ(Restore({archived["4"]}), 0);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].refused, "");
  // Two records were left, so the restored one is appended as the third instead of going back to
  // its old place, 4.
  EXPECT_EQ(outcomes[0].tableRecord, 3u);
  EXPECT_EQ(LiveNames(), (std::vector<std::string>{"TX1/", "TX2/A", "TX9/GONE"}));
  EXPECT_EQ(ReadArchive(ArchiveDir()).entries[archived["4"] - 1].at("ARC_STATE"), "R");
  // Once only.
  ASSERT_EQ(Restore({archived["4"]}), 0);
  EXPECT_EQ(outcomes[0].refused, "restored already");
  EXPECT_EQ(LiveNames().size(), 3u);
}

TEST_F(RestoreTest, ARepeatIsRefusedWhileItsKeyIsHeldAndRestoredOnceItIsNot) {
  Maintain();
  ASSERT_EQ(Restore({archived["3"], archived["5"]}), 0);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].refused, "it would repeat the key 'TX2' of the unique tag PRIMTAG");
  EXPECT_EQ(outcomes[1].refused, "it would repeat the key '" + Guid(2) + "' of the unique tag GUID_T");
  EXPECT_EQ(LiveNames(), (std::vector<std::string>{"TX1/", "TX2/A"}));
  // A refused record is not marked, so it can be asked for again later.
  EXPECT_EQ(ReadArchive(ArchiveDir()).entries[archived["3"] - 1].at("ARC_STATE"), "");

  // The record that kept the key is gone: the repeat may come back.
  {
    TABLE4* t = d4open(&context, path.c_str());
    ASSERT_NE(t, nullptr);
    // Record 2 is TX2/A, which holds both keys. Marking it deleted is not enough for this test:
    // the pack takes it out of the table.
    ASSERT_EQ(d4go(t, 2), 0);
    d4delete(t);
    ASSERT_EQ(d4pack(t), 0);
    d4close(t);
  }
  ASSERT_EQ(Restore({archived["3"]}), 0);
  EXPECT_EQ(outcomes[0].refused, "");
  EXPECT_EQ(LiveNames(), (std::vector<std::string>{"TX1/", "TX2/B"}));
}

TEST_F(RestoreTest, IntoAnEncryptedTable) {
  ASSERT_EQ(code4encryptInit(&context, kTestKey, 16), 0);
  ASSERT_EQ(code4encryptFile(&context, 1), 0);
  engine::Options o;
  o.key = kTestKey;
  o.encrypt = true;
  Maintain(o);
  ASSERT_EQ(Restore({archived["4"]}), 0);
  EXPECT_EQ(outcomes[0].refused, "");
  EXPECT_EQ(LiveNames(kTestKey), (std::vector<std::string>{"TX1/", "TX2/A", "TX9/GONE"}));
  std::unique_ptr<engine::Table> plain;
  // The restore has to leave the table encrypted, so opening it without the key still fails.
  EXPECT_NE(engine::Table::Open(path, engine::Options(), &plain), 0);
}

TEST_F(RestoreTest, NothingComesBackFromAPendingFileOrPastTheArchivesEnd) {
  Maintain();
  ASSERT_EQ(Restore({99}), 0);
  EXPECT_EQ(outcomes[0].refused, "no record 99 in the archive file");
  const std::string pending = ArchiveDir() + "CLNTS.20270104-112233.pending.dbf";
  // The file's content is unchanged, so the refusal below rests on the pending name alone.
  fs::rename(file, pending);
  file = pending;
  ASSERT_EQ(Restore({archived["4"]}), 0);
  EXPECT_EQ(outcomes[0].refused, "its run was stopped before the record left the table");
  EXPECT_EQ(LiveNames().size(), 2u);
}

}  // namespace
