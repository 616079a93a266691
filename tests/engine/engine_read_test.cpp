// Records read out of record order (as a walk in key order reads them),
// from a table small enough to be read whole and from one that is not:
// every visit sees the record on disk, deletion marks included.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/errors.h"
#include "engine/table.h"
#include "engine_test_util.h"

namespace {

std::string Padded(uint32_t id) {
  std::string s = std::to_string(id);
  s.resize(10, ' ');
  return s;
}

TEST(EngineRead, OutOfOrderVisitsSeeTheRecordsAndTheirMarks) {
  cvtest::TempDir dir;
  // About 30 KB and 300 KB: below and above what is read whole, with the
  // limit taken small (the shipped one needs a hundred thousand records).
  EXPECT_EQ(engine::Options().wholeTableReadLimit, 8u << 20);
  engine::Options options;
  options.wholeTableReadLimit = 64 * 1024;
  for (uint32_t n : {300u, 3000u}) {
    const std::string path = dir / ("T" + std::to_string(n) + ".dbf");
    std::unique_ptr<engine::Table> t;
    ASSERT_EQ(engine::Table::Create(path, 0x03, {{"ID", 'C', 10}, {"PAD", 'C', 90}}, options, &t), engine::kOk);
    for (uint32_t i = 1; i <= n; ++i) {
      std::string r = t->BlankRecord();
      t->PutField(&r, 0, std::to_string(i));
      ASSERT_EQ(t->Append(r), engine::kOk);
    }
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i + 1;
    std::shuffle(order.begin(), order.end(), std::mt19937(n));
    for (size_t k = 0; k < order.size(); ++k) {
      ASSERT_EQ(t->Go(order[k]), engine::kOk);
      ASSERT_EQ(t->FieldText(0), Padded(order[k])) << n;
      if (k % 7 == 0) {
        ASSERT_EQ(t->Delete(), engine::kOk);
      }
    }
    // Visited again in another order, in this open and in a new one.
    std::shuffle(order.begin(), order.end(), std::mt19937(n + 1));
    std::unique_ptr<engine::Table> again;
    ASSERT_EQ(t->Close(), engine::kOk);
    ASSERT_EQ(engine::Table::Open(path, options, &again), engine::kOk);
    std::mt19937 first(n);
    std::vector<uint32_t> deletedOrder(n);
    for (uint32_t i = 0; i < n; ++i) deletedOrder[i] = i + 1;
    std::shuffle(deletedOrder.begin(), deletedOrder.end(), first);
    std::vector<bool> deleted(n + 1, false);
    for (size_t k = 0; k < deletedOrder.size(); k += 7) deleted[deletedOrder[k]] = true;
    for (uint32_t r : order) {
      ASSERT_EQ(again->Go(r), engine::kOk);
      EXPECT_EQ(again->deleted(), deleted[r]) << n << " record " << r;
      EXPECT_EQ(again->FieldText(0), Padded(r));
    }
  }
}

TEST(EngineRead, MarkMadeInOneOpenIsSeenOnTheNextVisitOfThatOpen) {
  cvtest::TempDir dir;
  std::unique_ptr<engine::Table> t;
  ASSERT_EQ(engine::Table::Create(dir / "M.dbf", 0x03, {{"ID", 'C', 8}}, engine::Options(), &t), engine::kOk);
  for (uint32_t i = 1; i <= 500; ++i) {
    std::string r = t->BlankRecord();
    t->PutField(&r, 0, std::to_string(i));
    ASSERT_EQ(t->Append(r), engine::kOk);
  }
  const uint32_t visits[] = {400, 3, 250, 3, 400, 499, 250};
  bool marked = false;
  for (uint32_t r : visits) {
    ASSERT_EQ(t->Go(r), engine::kOk);
    EXPECT_EQ(t->deleted(), r == 250 && marked) << r;
    if (r == 250 && !marked) {
      ASSERT_EQ(t->Delete(), engine::kOk);
      marked = true;
    }
  }
}

}  // namespace
