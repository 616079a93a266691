// The hook a pack and a repeat deletion tell before they remove records:
// every record leaving, with its bytes (and the key it repeats), then once
// before the table changes; a refusal leaves the table as it was. And the
// appends of many records in one write the archive makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/inspect.h"
#include "engine/table.h"
#include "engine/xbase.h"
#include "test_support.h"

namespace {

struct Told {
  std::vector<long> recnos;
  std::vector<std::string> records, keys;
  int changes = 0;
  int refuseRecord = 0, refuseChange = 0;
  // What the table held when the change was announced.
  std::string marksAtChange;
  TABLE4* table = nullptr;
};

std::string Marks(engine::Table* t) {
  std::string m;
  for (uint32_t r = 1; r <= t->recordCount(); ++r) {
    EXPECT_EQ(t->Go(r), engine::kOk);
    m.push_back(t->deleted() ? '*' : ' ');
  }
  return m;
}

int OnRecord(void* arg, long recNo, const char* record, unsigned length, const char* key, unsigned keyLength) {
  auto* told = static_cast<Told*>(arg);
  told->recnos.push_back(recNo);
  told->records.emplace_back(record, length);
  told->keys.push_back(key ? std::string(key, keyLength) : "(none)");
  return told->refuseRecord;
}

int OnChange(void* arg) {
  auto* told = static_cast<Told*>(arg);
  ++told->changes;
  told->marksAtChange = Marks(engine::TableOf(told->table));
  return told->refuseChange;
}

class RemoveHookTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(code4initLow(&c, nullptr, ENGINE4_VERSION, sizeof(ENGINE4), 0), 0);
    path = dir / "T.DBF";
    std::unique_ptr<engine::Table> t;
    ASSERT_EQ(engine::Table::Create(path, 0x03, {{"NAME", 'C', 4}, {"N", 'C', 2}}, engine::Options(), &t), 0);
    const char* rows[][2] = {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"A", "4"}, {"D", "5"}};
    for (const auto& row : rows) {
      std::string rec = t->BlankRecord();
      t->PutField(&rec, 0, row[0]);
      t->PutField(&rec, 1, row[1]);
      ASSERT_EQ(t->Append(rec), 0);
    }
    for (uint32_t r : {2u, 5u}) {
      ASSERT_EQ(t->Go(r), 0);
      ASSERT_EQ(t->Delete(), 0);
    }
    ASSERT_EQ(t->Close(), 0);
    table = d4open(&c, path.c_str());
    ASSERT_NE(table, nullptr);
    told.table = table;
    hook = {&told, &OnRecord, &OnChange};
  }
  void TearDown() override {
    if (table) d4close(table);
    code4initUndo(&c);
  }
  int DeleteRepeats(long* deleted) {
    RELATE4* r = relate4init(table);
    EXPECT_NE(r, nullptr);
    EXPECT_EQ(relate4sortSet(r, "NAME"), 0);
    const int rc = relate4deleteRepeatsHooked(r, deleted, &hook);
    relate4free(r, 0);
    return rc;
  }

  ENGINE4 c{};
  cvtest::TempDir dir;
  std::string path;
  TABLE4* table = nullptr;
  Told told;
  REMOVE4HOOK hook{};
};

TEST_F(RemoveHookTest, ARepeatIsToldWithItsKeyBeforeItIsMarked) {
  long deleted = 0;
  ASSERT_EQ(DeleteRepeats(&deleted), 0);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(told.recnos, std::vector<long>{4});
  EXPECT_EQ(told.keys, std::vector<std::string>{"A   "});
  EXPECT_EQ(told.records[0], " A   4 ");
  EXPECT_EQ(told.changes, 1);
  EXPECT_EQ(told.marksAtChange, " *  *");
  EXPECT_EQ(Marks(engine::TableOf(table)), " * **");
}

TEST_F(RemoveHookTest, ARefusedRepeatIsNotMarked) {
  for (int* refuse : {&told.refuseRecord, &told.refuseChange}) {
    *refuse = e4write;
    long deleted = 0;
    EXPECT_EQ(DeleteRepeats(&deleted), e4write);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(Marks(engine::TableOf(table)), " *  *");
    c.errorCode = 0;
    *refuse = 0;
  }
}

TEST_F(RemoveHookTest, APackTellsEveryDeletedRecordBeforeItCommits) {
  ASSERT_EQ(d4packHooked(table, &hook), 0);
  EXPECT_EQ(told.recnos, (std::vector<long>{2, 5}));
  EXPECT_EQ(told.records, (std::vector<std::string>{"*B   2 ", "*D   5 "}));
  EXPECT_EQ(told.keys, (std::vector<std::string>{"(none)", "(none)"}));
  EXPECT_EQ(told.changes, 1);
  EXPECT_EQ(told.marksAtChange, " *  *");
  EXPECT_EQ(d4recCountDo2(table, 0), 3);
}

TEST_F(RemoveHookTest, ARefusedPackLeavesTheTable) {
  const std::string before = cvtest::ReadFile(path);
  for (int* refuse : {&told.refuseRecord, &told.refuseChange}) {
    *refuse = e4sync;
    EXPECT_EQ(d4packHooked(table, &hook), e4sync);
    EXPECT_EQ(d4recCountDo2(table, 0), 5);
    EXPECT_EQ(cvtest::ReadFile(path), before);
    c.errorCode = 0;
    *refuse = 0;
  }
}

TEST(TableAppendRecords, ManyRecordsInOneWriteReadBack) {
  cvtest::TempDir dir;
  for (bool encrypted : {false, true}) {
    engine::Options o;
    o.key = encrypted ? "K3y-for-t3sts-16" : "";
    o.encrypt = encrypted;
    const std::string path = dir / (encrypted ? "E.DBF" : "P.DBF");
    std::unique_ptr<engine::Table> t;
    ASSERT_EQ(engine::Table::Create(path, 0x03, {{"NAME", 'C', 4}}, o, &t), 0);
    ASSERT_EQ(t->AppendRecords(" AAAA BBBB CCCC"), 0);
    EXPECT_EQ(t->AppendRecords(" DD"), engine::kErrParam);
    EXPECT_EQ(t->recNo(), 3u);
    ASSERT_EQ(t->Close(), 0);
    ASSERT_EQ(engine::Table::Open(path, o, &t), 0);
    ASSERT_EQ(t->recordCount(), 3u);
    std::string all;
    for (uint32_t r = 1; r <= 3; ++r) {
      ASSERT_EQ(t->Go(r), 0);
      all += t->FieldText(0);
    }
    EXPECT_EQ(all, "AAAABBBBCCCC");
    EXPECT_EQ(cvtest::ReadFile(path).find("BBBB") == std::string::npos, encrypted);
  }
}

}  // namespace
