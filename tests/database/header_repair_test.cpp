// The record count of a table's header set from the file's length.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db_test_util.h"
#include "fault_env.h"

namespace {

// A raw table file: 32-byte header, the descriptor area, records, tail.
std::string RawTable(uint32_t count, uint16_t headerLength, uint16_t recordLength, uint32_t records,
                     const std::string& tail) {
  std::string f(32, '\0');
  f[0] = 0x03;
  std::memcpy(&f[4], &count, 4);
  std::memcpy(&f[8], &headerLength, 2);
  std::memcpy(&f[10], &recordLength, 2);
  f.resize(headerLength, '\0');
  if (headerLength > 32) f[headerLength - 1] = 0x0D;
  for (uint32_t i = 0; i < records; ++i) f += std::string(recordLength, char('a' + i % 26));
  return f + tail;
}

uint32_t CountOf(const std::string& f) {
  uint32_t c = 0;
  std::memcpy(&c, f.data() + 4, 4);
  return c;
}

class HeaderRepairTest : public dbtest::TaskTest {};

TEST_F(HeaderRepairTest, CountFollowsTheWholeRecordsOfTheFile) {
  struct Case {
    const char* what;
    uint32_t stored;
    uint32_t records;
    std::string tail;
    uint32_t expected;
    int writes;
  };
  const Case cases[] = {
      {"count too low, end-of-file byte after the records", 10, 12, "\x1a", 12, 1},
      {"count too high, part of an eleventh record", 12, 10, std::string(7, 'z'), 10, 1},
      {"count agrees", 5, 5, "\x1a", 5, 0},
      {"empty table", 3, 0, "", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cvtest::ScopedFaultEnv env;
    std::string path = dir / "T.DBF";
    std::string before = RawTable(c.stored, 97, 20, c.records, c.tail);
    cvtest::WriteFile(path, before);
    EXPECT_EQ(task.RepairTableHeader(path), 0);
    std::string after = cvtest::ReadFile(path);
    EXPECT_EQ(CountOf(after), c.expected);
    EXPECT_EQ(env->Calls(cvtest::FileOp::kWrite), uint64_t(c.writes));
    // Nothing but the count changes.
    std::memcpy(&after[4], &c.stored, 4);
    EXPECT_EQ(after, before);
  }
}

TEST_F(HeaderRepairTest, FileThatCannotBeOpenedIsLeftToTheReindex) {
  cvtest::ScopedFaultEnv env;
  env->Arm(cvtest::Refuse(cvtest::Mask(cvtest::FileOp::kOpen), "held.dbf", cvtest::SharingViolation()));
  cvtest::WriteFile(dir / "HELD.DBF", RawTable(1, 33, 10, 4, ""));
  EXPECT_EQ(task.RepairTableHeader(dir / "HELD.DBF"), 0);
  EXPECT_EQ(env->Calls(cvtest::FileOp::kOpen), 3u);
  EXPECT_EQ(context.errorCode, 0);
  EXPECT_EQ(task.RepairTableHeader(dir / "MISSING.DBF"), 0);
}

TEST_F(HeaderRepairTest, HeadersThatGiveNoCountPassTheTableOver) {
  struct Case {
    const char* what;
    std::string file;
    int32_t result;
  };
  const Case cases[] = {
      {"record length 0", RawTable(4, 33, 0, 0, std::string(50, 'r')), 32},
      {"shorter than a header", std::string(20, '\x03'), -210},
      {"shorter than its header length", RawTable(0, 200, 10, 0, "").substr(0, 100), -210},
      // (195 - 200) / 10 truncates to 0: still no table to count.
      {"shorter than its header length by less than a record", RawTable(5, 200, 10, 0, "").substr(0, 195), -210},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cvtest::ScopedFaultEnv env;
    cvtest::WriteFile(dir / "BAD.DBF", c.file);
    EXPECT_EQ(task.RepairTableHeader(dir / "BAD.DBF"), c.result);
    EXPECT_EQ(env->Calls(cvtest::FileOp::kWrite), 0u);
    EXPECT_EQ(cvtest::ReadFile(dir / "BAD.DBF"), c.file);
    EXPECT_EQ(context.errorCode, 0);
    // MaintainTable hands the code on without reindexing.
    EXPECT_EQ(task.MaintainTable(dir / "BAD.DBF"), c.result);
  }
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(HeaderRepairTest, RepairedTableGoesOnToBeReindexed) {
  std::string path = dir / "CLNTS.DBF";
  dbtest::WriteTable(path, {{"FILENAME", 'C', 12}, {"RecordGUID", 'C', 38}},
                     {{false, {"TX1", "G1"}}, {false, {"TX2", "G2"}}, {false, {"TX3", "G3"}}});
  std::string f = cvtest::ReadFile(path);
  f[4] = 1;  // only the first record would be seen
  cvtest::WriteFile(path, f);
  EXPECT_EQ(task.MaintainTable(path), 0);
  EXPECT_EQ(dbtest::ReadTable(path).headerCount, 3u);
  EXPECT_EQ(dbtest::ReadIndex(path, "")["PRIMTAG"].keys.size(), 3u);
}

TEST(HeaderRepairNoContextTest, NothingIsTouchedWithoutAContext) {
  zDllReIndexClientra task;
  EXPECT_EQ(task.RepairTableHeader("/nonexistent/T.DBF"), -930);
  EXPECT_EQ(task.MaintainTable("/nonexistent/T.DBF"), -930);
}

}  // namespace
