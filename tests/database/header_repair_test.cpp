// The record count of a table's header set from the file's length.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "damaged_record.h"
#include "db_test_util.h"
#include "fault_env.h"

namespace {

// A raw table file: the 32-byte header, as many field descriptors as the
// header length holds (their lengths adding up to the record length), the
// descriptors' 0x0D, live records and a tail.
std::string RawTable(uint32_t count, uint16_t headerLength, uint16_t recordLength, uint32_t records,
                     const std::string& tail) {
  std::string f(32, '\0');
  f[0] = 0x03;
  std::memcpy(&f[4], &count, 4);
  std::memcpy(&f[8], &headerLength, 2);
  std::memcpy(&f[10], &recordLength, 2);
  f.resize(headerLength, '\0');
  const int fields = headerLength > 33 ? (headerLength - 33) / 32 : 0;
  int left = recordLength > 0 ? recordLength - 1 : 0;
  for (int i = 0; i < fields; ++i) {
    char* d = &f[32 + 32 * i];
    d[0] = 'F';
    d[1] = char('A' + i);
    d[11] = 'C';
    const int length = i + 1 < fields ? left / (fields - i) : left;
    d[16] = char(length);
    left -= length;
  }
  if (headerLength > 32) f[32 + 32 * fields] = 0x0D;
  for (uint32_t i = 0; i < records && recordLength > 0; ++i) {
    std::string record(recordLength, char('a' + i % 26));
    record[0] = ' ';  // live
    f += record;
  }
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
    EXPECT_EQ(tables.RepairTableHeader(path), 0);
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
  env->AddRule(cvtest::Refuse(cvtest::Mask(cvtest::FileOp::kOpen), "held.dbf", cvtest::SharingViolation()));
  cvtest::WriteFile(dir / "HELD.DBF", RawTable(1, 33, 10, 4, ""));
  EXPECT_EQ(tables.RepairTableHeader(dir / "HELD.DBF"), 0);
  EXPECT_EQ(env->Calls(cvtest::FileOp::kOpen), 3u);
  EXPECT_EQ(context.errorCode, 0);
  EXPECT_EQ(tables.RepairTableHeader(dir / "MISSING.DBF"), 0);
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
    EXPECT_EQ(tables.RepairTableHeader(dir / "BAD.DBF"), c.result);
    EXPECT_EQ(env->Calls(cvtest::FileOp::kWrite), 0u);
    EXPECT_EQ(cvtest::ReadFile(dir / "BAD.DBF"), c.file);
    EXPECT_EQ(context.errorCode, 0);
    // MaintainTable hands the code on without reindexing.
    EXPECT_EQ(tables.MaintainTable(dir / "BAD.DBF"), c.result);
  }
  EXPECT_TRUE(clock.sleeps().empty());
}

// Only a table's header gets a count: a file named like a table that is
// none, or a header that contradicts itself, is left as it is and its code
// handed on, so the table is reported and not maintained.
TEST_F(HeaderRepairTest, HeaderThatIsNoTablesIsLeftAlone) {
  std::string text;
  while (text.size() < 40000) text += "This is not a table, only text that happens to be named like one.\r\n";
  std::string archive = std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + std::string(300, 'z');
  std::string noEnd = RawTable(1, 97, 20, 12, "");
  noEnd[96] = ' ';
  // 303 records of 20 bytes; a record length of 21 would count 288 and the
  // pack would drop the rest.
  std::string longRecord = RawTable(300, 97, 20, 303, "\x1a");
  longRecord[10] = 21;
  std::string shortRecord = RawTable(300, 97, 20, 303, "\x1a");
  shortRecord[10] = 19;
  std::string unknownVersion = RawTable(1, 97, 20, 12, "");
  unknownVersion[0] = 0x07;
  std::string noFields = RawTable(1, 33, 20, 12, "");
  std::string descriptorPastHeader = RawTable(1, 97, 20, 12, "");
  descriptorPastHeader[8] = 80;  // the second descriptor would end at 96
  struct Case {
    const char* what;
    std::string file;
  };
  const Case cases[] = {
      {"text file", text},
      {"archive", archive},
      {"descriptors without their 0x0D", noEnd},
      {"record length one more than the fields", longRecord},
      {"record length one less than the fields", shortRecord},
      {"unknown version", unknownVersion},
      {"no field descriptor", noFields},
      {"descriptor past the header length", descriptorPastHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cvtest::ScopedFaultEnv env;
    const std::string path = dir / "CLNTS.DBF";
    cvtest::WriteFile(path, c.file);
    EXPECT_EQ(tables.RepairTableHeader(path), -210);
    EXPECT_EQ(env->Calls(cvtest::FileOp::kWrite), 0u);
    EXPECT_TRUE(cvtest::ReadFile(path) == c.file);
    EXPECT_EQ(context.errorCode, 0);
    EXPECT_EQ(tables.MaintainTable(path), -210);
    EXPECT_TRUE(cvtest::ReadFile(path) == c.file);
    EXPECT_EQ(recordsImpacted, 0);
  }
}

// The count is 32 bits, the file is not: tables past 2 and 4 GiB are
// counted from their whole length, and one holding more records than a
// count can say is left alone. Sparse files: only the header is written.
TEST_F(HeaderRepairTest, LengthPastThirtyTwoBitsIsTakenWhole) {
  struct Case {
    const char* what;
    uint16_t recordLength;
    uint64_t records;
    uint32_t stored;
    int32_t result;
    uint32_t expected;
  };
  const Case cases[] = {
      {"3 GiB, count too low", 64, 50331648, 1, 0, 50331648},
      {"past 4 GiB, count right", 64, 67108869, 67108869, 0, 67108869},
      {"past 4 GiB, count too low", 64, 67108869, 5, 0, 67108869},
      {"more records than 32 bits count", 2, uint64_t(1) << 32, 7, -210, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "BIG.DBF";
    // The records the header counts are live ones; the rest of the file is zeros.
    const std::string header = RawTable(c.stored, 65, c.recordLength, c.stored < c.expected ? c.stored : 0, "");
    cvtest::WriteFile(path, header);
    std::filesystem::resize_file(path, 65 + c.records * c.recordLength);
    cvtest::ScopedFaultEnv env;
    EXPECT_EQ(tables.RepairTableHeader(path), c.result);
    EXPECT_EQ(env->Calls(cvtest::FileOp::kWrite), uint64_t(c.stored == c.expected ? 0 : 1));
    std::string head(65, '\0');
    std::ifstream(path, std::ios::binary).read(head.data(), 65);
    EXPECT_EQ(CountOf(head), c.expected);
    std::filesystem::remove(path);
  }
}

// A count that would take in more records is not written when a record the
// header counts already is damaged: the table is left as it is. Records past
// the count are not records yet and are not judged here.
TEST_F(HeaderRepairTest, ACountIsNotRaisedOverADamagedRecord) {
  struct Case {
    const char* what;
    uint32_t damaged;  // record given the flag 'A'
    int32_t result;
    uint32_t count;  // afterwards
  };
  const Case cases[] = {
      {"a record the header counts", 2, -280, 4},
      {"a record past the header's count", 6, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "T.DBF";
    cvtest::WriteFile(path, RawTable(4, 97, 20, 6, "\x1a"));
    cvtest::SetDeletionFlag(path, c.damaged, 'A');
    const std::string before = cvtest::ReadFile(path);
    EXPECT_EQ(tables.RepairTableHeader(path), c.result);
    EXPECT_EQ(context.errorCode, 0);
    const std::string after = cvtest::ReadFile(path);
    EXPECT_EQ(CountOf(after), c.count);
    if (c.result != 0) {
      EXPECT_TRUE(after == before);
    }
  }
}

TEST_F(HeaderRepairTest, RepairedTableGoesOnToBeReindexed) {
  std::string path = dir / "CLNTS.DBF";
  dbtest::WriteTable(path, {{"FILENAME", 'C', 12}, {"RecordGUID", 'C', 38}},
                     {{false, {"TX1", "G1"}}, {false, {"TX2", "G2"}}, {false, {"TX3", "G3"}}});
  std::string f = cvtest::ReadFile(path);
  f[4] = 1;  // only the first record would be seen
  cvtest::WriteFile(path, f);
  EXPECT_EQ(tables.MaintainTable(path), 0);
  EXPECT_EQ(dbtest::ReadTable(path).headerCount, 3u);
  EXPECT_EQ(dbtest::ReadIndex(path, "")["PRIMTAG"].keys.size(), 3u);
}

TEST(HeaderRepairNoContextTest, NothingIsTouchedWithoutAContext) {
  int32_t recordsImpacted = 0;
  int32_t clientraSize = 0;
  database::TableMaintenance tables(nullptr, {&recordsImpacted, &clientraSize});
  EXPECT_EQ(tables.RepairTableHeader("/nonexistent/T.DBF"), -930);
  EXPECT_EQ(tables.MaintainTable("/nonexistent/T.DBF"), -930);
}

}  // namespace
