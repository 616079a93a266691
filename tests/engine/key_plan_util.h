// Records with edge values in every field (blanks, negative and too-wide
// numbers, empty and impossible dates, high bytes, NULs), and the check that
// a compiled plan gives the interpreter's key on each of them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/expr.h"
#include "engine/key_plan.h"
#include "engine/table.h"

namespace plantest {

inline std::string EdgeValue(const engine::Field& f, std::mt19937* rng) {
  static const char* const kText[] = {"", "smith jane", "O'BRIEN", "\xe9t\xe9 \xff\x80", "TX000123", "a\0b", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"};
  static const char* const kNumber[] = {"", "0", "-0", "-12", "7", "1.5", "-2.25", "123456789012", "99999", "-99999",
                                        "1e300", "abc", " 42 ", "3,75", "0.005", "-0.004", "100000"};
  static const char* const kDate[] = {"", "20240229", "20230230", "00000000", "abcdefgh", "99991231", "00010101",
                                      "19991301", "2024 101"};
  std::string v;
  switch (f.type) {
    case 'N': case 'F': v = kNumber[(*rng)() % std::size(kNumber)]; break;
    case 'D': v = kDate[(*rng)() % std::size(kDate)]; break;
    case 'L': v = std::string(1, "TtFfYyNn ?"[(*rng)() % 10]); break;
    case 'I': case 'B': case 'Y': case 'T':
      for (int i = 0; i < f.length; ++i) v.push_back(char((*rng)()));
      return v;
    default: {
      size_t k = (*rng)() % (std::size(kText) + 1);
      if (k == std::size(kText)) {  // random bytes, high ones included
        for (int i = 0; i < f.length; ++i) v.push_back(char((*rng)()));
        return v;
      }
      v.assign(kText[k], k == 5 ? 3 : std::strlen(kText[k]));
    }
  }
  v.resize(std::min<size_t>(v.size(), f.length));
  // Numbers right-aligned as xBase stores them, now and then left-aligned.
  if ((f.type == 'N' || f.type == 'F') && (*rng)() % 4) return std::string(f.length - v.size(), ' ') + v;
  v.resize(f.length, ' ');
  return v;
}

// Appends `count` records of edge values, a quarter of them deleted.
inline void AppendEdgeRecords(engine::Table* t, uint32_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < count; ++i) {
    std::string r = t->BlankRecord();
    r[0] = rng() % 4 == 0 ? '*' : ' ';
    for (const engine::Field& f : t->fields()) {
      std::string v = EdgeValue(f, &rng);
      r.replace(f.offset, f.length, v);
    }
    ASSERT_EQ(t->Append(r), engine::kOk);
  }
}

// The plan of `text` (a key, or a FOR expression when filter) against the
// interpreter on every record; false when it does not compile.
inline bool PlanMatchesInterpreter(engine::Table* t, const std::string& text, bool filter) {
  std::unique_ptr<engine::Expr> e;
  EXPECT_EQ(engine::Expr::Parse(*t, text, &e), engine::kOk) << text;
  if (!e) return false;
  engine::KeyPlan key;
  engine::FilterPlan test;
  if (filter ? !engine::FilterPlan::Compile(*e, &test) : !engine::KeyPlan::Compile(*e, &key)) return false;
  std::vector<uint8_t> planned(256);
  for (uint32_t r = 1; r <= t->recordCount(); ++r) {
    EXPECT_EQ(t->Go(r), engine::kOk);
    if (filter) {
      bool in = false;
      EXPECT_EQ(e->Test(*t, &in), engine::kOk);
      EXPECT_EQ(test.Test(t->record()), in) << text << ", record " << r;
      continue;
    }
    std::string interpreted;
    EXPECT_EQ(e->Key(*t, &interpreted), engine::kOk);
    EXPECT_EQ(key.length(), interpreted.size()) << text;
    key.Key(t->record(), planned.data());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(planned.data()), key.length()), interpreted)
        << text << ", record " << r << ": " << std::string(t->record(), t->recordLength());
    if (testing::Test::HasFailure()) return true;
  }
  return true;
}

}  // namespace plantest
