// What a table keeps when its index cannot be rebuilt: the index it had, or
// none that points at the wrong records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_test_util.h"
#include "fault_env.h"
#include "platform/os/env.h"

namespace {

using dbtest::Row;

std::string Guid(int i) { return "{0000000" + std::to_string(i) + "-0000-0000-0000-000000000000}"; }

std::string Trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

class IndexFailureTest : public dbtest::TaskTest {
 protected:
  // A table of the five-character list (PRIMTAG on FILENAME, GUID_T) with
  // an index of one non-unique FILENAME tag built over its records as they
  // stand, as a table arrives from the suite.
  std::string TableWithIndex(const std::vector<engine::FieldSpec>& fields, const std::vector<Row>& rows) {
    const std::string path = dir / "CLNTS.DBF";
    dbtest::WriteTable(path, fields, rows);
    TABLE4* t = tables.OpenTable(path);
    EXPECT_NE(t, nullptr);
    if (t == nullptr) return path;
    const TAG4DESC tags[] = {{"PRIMTAG", "FILENAME", "", 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    EXPECT_NE(i4create(t, nullptr, tags), nullptr);
    EXPECT_EQ(context.errorCode, 0);
    d4close(t);
    return path;
  }

  // Every key of PRIMTAG names a record of the table holding that key.
  void ExpectIndexPointsAtItsRecords(const std::string& path) {
    dbtest::TableContents t = dbtest::ReadTable(path);
    auto tags = dbtest::ReadIndex(path, "");
    ASSERT_EQ(tags.count("PRIMTAG"), 1u);
    for (const auto& [recno, key] : tags["PRIMTAG"].keys) {
      ASSERT_GE(recno, 1u);
      ASSERT_LE(recno, t.records.size()) << "key " << key;
      EXPECT_EQ(Trimmed(t.records[recno - 1].bytes.substr(1, 12)), Trimmed(key)) << "record " << recno;
    }
  }
};

TEST_F(IndexFailureTest, BuildFailingForAnotherReasonKeepsTheOldIndex) {
  struct Case {
    const char* what;
    std::vector<engine::FieldSpec> fields;
    std::vector<Row> rows;
    std::string refuseOpen;
  };
  const Case cases[] = {
      {"no room for the new index file",
       {{"FILENAME", 'C', 12}, {"RecordGUID", 'C', 38}},
       {{false, {"TX1", Guid(1)}}, {false, {"TX2", Guid(2)}}},
       ".cdx.tmp"},
      {"a key names a column the table lacks", {{"FILENAME", 'C', 12}}, {{false, {"TX1"}}, {false, {"TX2"}}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = TableWithIndex(c.fields, c.rows);
    const std::string table = cvtest::ReadFile(path);
    const std::string indexPath = platform::DefaultEnv()->ResolvePath(dir / "clnts.cdx");
    const std::string index = cvtest::ReadFile(indexPath);
    ASSERT_FALSE(index.empty());
    {
      cvtest::ScopedFaultEnv env;
      if (!c.refuseOpen.empty()) {
        env->AddRule(cvtest::Refuse(cvtest::Mask(cvtest::FileOp::kOpen), c.refuseOpen, cvtest::SharingViolation()));
      }
      EXPECT_EQ(tables.MaintainTable(path), -310);
    }
    EXPECT_EQ(context.errorCode, 0);
    EXPECT_EQ(cvtest::ReadFile(path), table);
    ASSERT_TRUE(platform::DefaultEnv()->FileExists(indexPath));
    EXPECT_EQ(cvtest::ReadFile(indexPath), index);
    ExpectIndexPointsAtItsRecords(path);
  }
}

TEST_F(IndexFailureTest, OldIndexThatWillNotGoIsNeverLeftOverAPackedTable) {
  // The repeat of TX1 fails the build; the old index cannot be removed or
  // replaced (held, or read-only). Packing now would move records under it.
  const std::string path = TableWithIndex({{"FILENAME", 'C', 12}, {"RecordGUID", 'C', 38}},
                                          {{false, {"TX1", Guid(1)}},
                                           {false, {"TX1", Guid(2)}},
                                           {false, {"TX2", Guid(3)}}});
  const std::string table = cvtest::ReadFile(path);
  int32_t rc = 0;
  {
    cvtest::ScopedFaultEnv env;
    env->AddRule(cvtest::Refuse(cvtest::Mask(cvtest::FileOp::kRemove), "clnts.cdx", cvtest::PermissionDenied()));
    env->AddRule(cvtest::Refuse(cvtest::Mask(cvtest::FileOp::kRename), "clnts.cdx", cvtest::PermissionDenied()));
    rc = tables.MaintainTable(path);
  }
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, 20);
  EXPECT_EQ(context.errorCode, 0);
  EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>(6, 10000));
  ExpectIndexPointsAtItsRecords(path);
  // Nothing was deleted that the next run could not find again.
  EXPECT_EQ(recordsImpacted, 0);
  EXPECT_EQ(cvtest::ReadFile(path), table);
}

TEST_F(IndexFailureTest, BadExpressionBesideRepeatsIsNotTakenForADuplicate) {
  // The build refuses the list before it meets any key: no record is
  // deleted although the first tag has repeats.
  const std::string path = dir / "T.DBF";
  dbtest::WriteTable(path, {{"FILENAME", 'C', 12}, {"CODE", 'C', 4}},
                     {{false, {"TX1", "A"}}, {false, {"TX1", "B"}}, {false, {"TX2", "C"}}});
  const TAG4DESC tags[] = {{"FILE_T", "FILENAME", "", 20, 0}, {"BAD_T", "NOSUCH", "", 20, 0},
                           {nullptr, nullptr, nullptr, 0, 0}};
  EXPECT_EQ(tables.RebuildIndex(path, tags, false), -310);
  EXPECT_EQ(context.errorCode, 0);
  EXPECT_EQ(recordsImpacted, 0);
  EXPECT_FALSE(platform::DefaultEnv()->FileExists(dir / "t.cdx"));
  dbtest::TableContents t = dbtest::ReadTable(path);
  ASSERT_EQ(t.records.size(), 3u);
  for (const auto& r : t.records) EXPECT_FALSE(r.deleted);
}

TEST_F(IndexFailureTest, FailedSortEndsTheScan) {
  const std::string path = dir / "T.DBF";
  dbtest::WriteTable(path, {{"FILENAME", 'C', 12}}, {{false, {"TX1"}}, {false, {"TX1"}}});
  TABLE4* t = tables.OpenTable(path);
  ASSERT_NE(t, nullptr);
  const TAG4DESC tags[] = {{"SKIP_T", "FILENAME", "", 0, 0},  // not unique: never scanned
                           {"BAD_T", "NOSUCH", "", 20, 0},
                           {"FILE_T", "FILENAME", "", 20, 0},  // after the failure: not scanned
                           {nullptr, nullptr, nullptr, 0, 0}};
  int32_t deleted = 0;
  EXPECT_LT(tables.ScanDuplicates(t, tags, &deleted), 0);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(context.errorCode, 0);
  d4close(t);
  for (const auto& r : dbtest::ReadTable(path).records) EXPECT_FALSE(r.deleted);

  // The same scan without the bad tag deletes the repeat.
  t = tables.OpenTable(path);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(tables.ScanDuplicates(t, tags + 2, &deleted), 0);
  EXPECT_EQ(deleted, 1);
  d4close(t);
}

TEST_F(IndexFailureTest, SortFailingAtTheStartOfTheWalkEndsTheScan) {
  // The engine sorts when the walk starts: a sort that cannot spill its
  // runs fails there, and no later tag is scanned.
  const std::string path = dir / "T.DBF";
  // Wide keys, so that the walk's sort holds more than its least memory.
  std::vector<Row> rows = {{false, {"TX1", "A"}}};
  for (int i = 0; i < 400; ++i) rows.push_back({false, {"TX" + std::to_string(i), "A"}});
  dbtest::WriteTable(path, {{"FILENAME", 'C', 200}, {"CODE", 'C', 4}}, rows);
  context.sortMemoryLimit = 1;
  TABLE4* t = tables.OpenTable(path);
  ASSERT_NE(t, nullptr);
  const TAG4DESC tags[] = {{"FILE_T", "FILENAME", "", 20, 0}, {"CODE_T", "CODE", "", 20, 0},
                           {nullptr, nullptr, nullptr, 0, 0}};
  int32_t deleted = 0;
  int32_t rc = 0;
  {
    cvtest::ScopedFaultEnv env;
    env->AddRule(cvtest::Refuse(cvtest::Mask(cvtest::FileOp::kOpen), "cvxsort", cvtest::SharingViolation()));
    rc = tables.ScanDuplicates(t, tags, &deleted);
  }
  EXPECT_LT(rc, 0);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(context.errorCode, 0);
  d4close(t);
  context.errorCode = 0;
  for (const auto& r : dbtest::ReadTable(path).records) EXPECT_FALSE(r.deleted);
}

}  // namespace
