// Less common paths of the reindex of one table: encrypted tables, an index
// that will not go, custom tag lists that fail in the scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_test_util.h"
#include "fault_env.h"
#include "tools/sample/sample_tables.h"

namespace {

// Drives the table maintenance calls into rare outcomes, then checks the returned code, the
// counters and what is really on disk. The tests share the fixture's directory, task, context and
// clock. Where a fault is needed, a ScopedFaultEnv is armed for one operation on one file name, so
// the rest of the work goes on as usual. After a failed rebuild, scan or maintenance run,
// context.errorCode must be 0 again: the failure travels in the return value.
constexpr char kKey[] = "K3y-for-t3sts-16";

class MoreCasesTest : public dbtest::TaskTest {};

TEST_F(MoreCasesTest, EncryptedTableIsRepairedRebuiltAndStaysEncrypted) {
  ASSERT_EQ(code4encryptInit(&context, kKey, 16), 0);
  ASSERT_EQ(code4encryptFile(&context, 1), 0);
  sample::TableOptions o;
  o.engine.key = kKey;
  o.engine.encrypt = true;
  const std::string path = dir / "EFMAIN.DBF";
  ASSERT_EQ(sample::WriteSampleTable(path, *sample::FindSchema("EFMAIN"), o), 0);
  std::string raw = cvtest::ReadFile(path);
  // Bytes 4 to 7 of a DBF header hold the record count, low byte first. The header now claims 1
  // record although more follow, which gives the maintenance something to repair before it
  // rebuilds.
  raw[4] = 1;
  raw[5] = raw[6] = raw[7] = 0;
  cvtest::WriteFile(path, raw);

  EXPECT_EQ(task.MaintainTable(path), 0);
  EXPECT_GE(task.recordsImpacted, int32_t(o.duplicates));

  engine::Options readWithKey;
  readWithKey.key = kKey;
  std::unique_ptr<engine::Table> t;
  ASSERT_EQ(engine::Table::Open(path, readWithKey, &t), 0);
  EXPECT_TRUE(t->encrypted());
  // Impacted records must be gone from the file, not just marked as deleted: 100 records plus 5
  // duplicates with 5 impacted would have to leave 100.
  EXPECT_EQ(t->recordCount(), o.records + o.duplicates - uint32_t(task.recordsImpacted));
  std::unique_ptr<engine::Index> ix;
  ASSERT_EQ(engine::Index::Open(t.get(), dir / "efmain.cdx", &ix), 0);
  uint64_t keys = 0;
  ASSERT_EQ(ix->CountKeys("GUID_T", &keys), 0);
  EXPECT_EQ(keys, t->recordCount());
  // Without the key the records stay unreadable.
  std::unique_ptr<engine::Table> plain;
  EXPECT_NE(engine::Table::Open(path, engine::Options(), &plain), 0);
}

TEST_F(MoreCasesTest, FileThatWillNotGoIsTriedSixTimes) {
  cvtest::ScopedFaultEnv env;
  env->Arm(cvtest::Refuse(cvtest::Mask(cvtest::FileOp::kRemove), "stuck.cdx", cvtest::PermissionDenied()));
  cvtest::WriteFile(dir / "stuck.cdx", "x");
  EXPECT_FALSE(task.RemoveFileWithRetry(dir / "stuck.cdx"));
  EXPECT_EQ(env->Calls(cvtest::FileOp::kRemove), 6u);
  // Six refusals give six pauses, so the wait follows the last failed try as well, before false is
  // returned.
  EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>(6, 10000));
  EXPECT_TRUE(platform::DefaultEnv()->FileExists(dir / "stuck.cdx"));
}

TEST_F(MoreCasesTest, BadExpressionBesideRepeatsIsNotTakenForADuplicate) {
  // The build refuses the list before it meets any key: no record is
  // deleted although the first tag has repeats.
  const std::string path = dir / "T.DBF";
  dbtest::WriteTable(path, {{"FILENAME", 'C', 12}, {"CODE", 'C', 4}},
                     {{false, {"TX1", "A"}}, {false, {"TX1", "B"}}, {false, {"TX2", "C"}}});
  // FILE_T alone would find TX1 twice. BAD_T names a field the table lacks, and the entry of null
  // pointers ends the list.
  const TAG4DESC tags[] = {{"FILE_T", "FILENAME", "", 20, 0}, {"BAD_T", "NOSUCH", "", 20, 0},
                           {nullptr, nullptr, nullptr, 0, 0}};
  EXPECT_EQ(task.RebuildIndex(path, tags, false), -310);
  EXPECT_EQ(context.errorCode, 0);
  EXPECT_EQ(task.recordsImpacted, 0);
  EXPECT_FALSE(platform::DefaultEnv()->FileExists(dir / "t.cdx"));
  dbtest::TableContents t = dbtest::ReadTable(path);
  ASSERT_EQ(t.records.size(), 3u);
  for (const auto& r : t.records) EXPECT_FALSE(r.deleted);
}

TEST_F(MoreCasesTest, FailedSortEndsTheScan) {
  const std::string path = dir / "T.DBF";
  dbtest::WriteTable(path, {{"FILENAME", 'C', 12}}, {{false, {"TX1"}}, {false, {"TX1"}}});
  TABLE4* t = task.OpenTable(path);
  ASSERT_NE(t, nullptr);
  const TAG4DESC tags[] = {{"SKIP_T", "FILENAME", "", 0, 0},  // not unique: never scanned
                           {"BAD_T", "NOSUCH", "", 20, 0},
                           {"FILE_T", "FILENAME", "", 20, 0},  // after the failure: not scanned
                           {nullptr, nullptr, nullptr, 0, 0}};
  int32_t deleted = 0;
  EXPECT_LT(task.ScanDuplicates(t, tags, &deleted), 0);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(context.errorCode, 0);
  // Closed before the file is read back, so that ReadTable sees what the scan left on disk.
  d4close(t);
  for (const auto& r : dbtest::ReadTable(path).records) EXPECT_FALSE(r.deleted);

  // The same scan without the bad tag deletes the repeat.
  t = task.OpenTable(path);
  ASSERT_NE(t, nullptr);
  // Adding 2 starts the list at FILE_T. One of the two TX1 records is kept, hence a count of 1.
  EXPECT_EQ(task.ScanDuplicates(t, tags + 2, &deleted), 0);
  EXPECT_EQ(deleted, 1);
  d4close(t);
}

TEST_F(MoreCasesTest, DeletionThatCannotBeWrittenIsNotCounted) {
  const std::string path = dir / "CLNTS.DBF";
  dbtest::WriteTable(path, {{"FILENAME", 'C', 12}, {"RecordGUID", 'C', 38}},
                     {{false, {"TX1", "G1"}}, {false, {"TX1", "G2"}}});
  const std::string before = cvtest::ReadFile(path);
  cvtest::ScopedFaultEnv env;
  // Armed only after the table and its snapshot exist, since WriteTable has to write the same
  // file. The two records repeat in FILENAME, so maintenance has a deletion to attempt.
  env->Arm(cvtest::Refuse(cvtest::Mask(cvtest::FileOp::kWrite), "clnts.dbf", cvtest::NoSpaceError()));
  EXPECT_NE(task.MaintainTable(path), 0);
  EXPECT_EQ(task.recordsImpacted, 0);
  EXPECT_EQ(context.errorCode, 0);
  EXPECT_EQ(cvtest::ReadFile(path), before);
}

}  // namespace
