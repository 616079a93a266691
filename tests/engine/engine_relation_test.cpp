// Deleting the repeats of a sorted walk in one pass marks exactly the records
// the walk itself marks: keys through plans and through the interpreter,
// character, numeric and date keys, records marked before, on any threads,
// keys beyond the sort memory.
#include <gtest/gtest.h>

#include "engine/relation.h"
#include "engine/table.h"
#include "engine_test_util.h"
#include "key_plan_util.h"
#include "test_support.h"

namespace {

using engine::Options;

class RelationRepeatsTest : public testing::Test {
 protected:
  // A table of edge values, a quarter of it marked, the same for every seed.
  std::string MakeTable(const std::string& name, uint32_t seed) {
    const std::string path = dir / name;
    std::unique_ptr<engine::Table> t;
    EXPECT_EQ(engine::Table::Create(path, 0x30,
                                    {{"FILENAME", 'C', 6}, {"NOTE", 'C', 4}, {"AMT", 'N', 7, 2}, {"BORN", 'D', 8}},
                                    Options{}, &t),
              engine::kOk);
    plantest::AppendEdgeRecords(t.get(), 8000, seed);
    EXPECT_EQ(t->Close(), engine::kOk);
    return path;
  }

  static std::string Marks(engine::Table* t) {
    std::string marks;
    for (uint32_t r = 1; r <= t->recordCount(); ++r) {
      EXPECT_EQ(t->Go(r), engine::kOk);
      marks.push_back(t->deleted() ? '*' : ' ');
    }
    return marks;
  }

  // The walk: every unmarked record whose text equals the one before is marked.
  static uint32_t WalkAndDelete(engine::Table* t, const std::string& expression) {
    engine::Relation rel(t);
    EXPECT_EQ(rel.SetSort(expression), engine::kOk);
    std::unique_ptr<engine::Expr> e;
    EXPECT_EQ(engine::Expr::Parse(*t, expression, &e), engine::kOk);
    uint32_t deleted = 0;
    bool first = true;
    std::string previous, text;
    for (engine::Status rc = rel.Top(); rc == engine::kOk; rc = rel.Skip(1)) {
      if (t->deleted()) continue;
      if (e->Text(*t, &text) != engine::kOk) continue;
      if (!first && text == previous && t->Delete() == engine::kOk) ++deleted;
      first = false;
      previous = text;
    }
    return deleted;
  }

  cvtest::TempDir dir;
};

TEST_F(RelationRepeatsTest, OnePassMarksWhatTheWalkMarks) {
  const char* expressions[] = {"FILENAME",         "UPPER(FILENAME)+NOTE", "STR(AMT,5,0)", "TRIM(NOTE)+FILENAME",
                               "AMT",              "BORN",                 "DTOS(BORN)",   "LOWER(NOTE)"};
  int k = 0;
  for (const char* expression : expressions) {
    SCOPED_TRACE(expression);
    const std::string walked = MakeTable("W" + std::to_string(k) + ".dbf", 11);
    const std::string passed = MakeTable("P" + std::to_string(k) + ".dbf", 11);
    ++k;
    std::unique_ptr<engine::Table> w, p;
    Options threads;
    threads.sortThreads = k % 2 ? 7 : 0;  // sorted in parts on threads, or on the caller
    threads.threadedBuildRecords = 0;     // a table this small would keep to the caller
    if (k % 3 == 0) threads.sortMemoryLimit = 64 * 1024;  // keys past it: runs spilled and merged
    ASSERT_EQ(engine::Table::Open(walked, Options{}, &w), engine::kOk);
    ASSERT_EQ(engine::Table::Open(passed, threads, &p), engine::kOk);
    const std::string before = Marks(w.get());
    const uint32_t want = WalkAndDelete(w.get(), expression);
    engine::Relation rel(p.get());
    ASSERT_EQ(rel.SetSort(expression), engine::kOk);
    uint32_t got = 0;
    ASSERT_EQ(rel.DeleteRepeats(&got), engine::kOk);
    EXPECT_EQ(got, want);
    EXPECT_GT(want, 0u);
    const std::string after = Marks(p.get());
    EXPECT_TRUE(after == Marks(w.get()));
    EXPECT_NE(after, before);
  }
}

TEST_F(RelationRepeatsTest, WithoutASortNothingIsMarked) {
  std::unique_ptr<engine::Table> t;
  ASSERT_EQ(engine::Table::Open(MakeTable("N.dbf", 3), Options{}, &t), engine::kOk);
  const std::string before = Marks(t.get());
  engine::Relation rel(t.get());
  uint32_t got = 7;
  EXPECT_EQ(rel.DeleteRepeats(&got), engine::kErrParam);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(Marks(t.get()), before);
}

}  // namespace
