// Counts and widths in expressions come from outside text: numbers far out of
// range, negative or not a number must give a bounded result, never undefined
// conversions or huge allocations.
#include <gtest/gtest.h>

#include "engine/errors.h"
#include "engine/expr.h"
#include "engine/table.h"
#include "engine_test_util.h"
#include "test_support.h"

namespace {

// Runs SUBSTR, LEFT and RIGHT on the first record of a copied fixture with counts of up to twenty
// digits, more than a 64-bit integer holds. A start below 1 works as 1, a negative count gives an
// empty text, and a count past the end gives the whole 12-character FILENAME.
TEST(ExprLimits, OutOfRangeCountsStayBounded) {
  cvtest::TempDir dir;
  enginetest::CopyFixtures(dir);
  std::unique_ptr<engine::Table> t;
  ASSERT_EQ(engine::Table::Open(dir / "CLIENT01.dbf", engine::Options{}, &t), engine::kOk);
  ASSERT_EQ(t->Go(1), engine::kOk);
  struct Case {
    const char* expr;
    const char* text;
  } cases[] = {
      {"SUBSTR(FILENAME,1,888888888885)", "CP000001    "},
      {"SUBSTR(FILENAME,-99999999999999999999,2)", "CP"},
      {"SUBSTR(FILENAME,3,-5)", ""},
      {"SUBSTR(FILENAME,99999999999999999999)", ""},
      {"LEFT(FILENAME,99999999999999999999)", "CP000001    "},
      {"RIGHT(FILENAME,-99999999999999999999)", ""},
      {"LEFT(FILENAME,COPYNUM*99999999999999999999)", "CP000001    "},
  };
  for (const Case& c : cases) {
    std::unique_ptr<engine::Expr> e;
    ASSERT_EQ(engine::Expr::Parse(*t, c.expr, &e), engine::kOk) << c.expr;
    // The width is asked for before evaluation, so it must hold even for the COPYNUM product,
    // whose value depends on the record.
    EXPECT_LE(e->width(), 12) << c.expr;
    engine::Value v;
    ASSERT_EQ(e->Evaluate(*t, &v), engine::kOk) << c.expr;
    EXPECT_EQ(v.text, c.text) << c.expr;
  }
  // A width beyond any field's is refused or capped, never allocated.
  std::unique_ptr<engine::Expr> e;
  // Refusal passes as well; only an accepted expression has a width to check.
  if (engine::Expr::Parse(*t, "SPACE(999999999999)", &e) == engine::kOk) {
    EXPECT_LE(e->width(), 65535);
  }
  EXPECT_NE(engine::Expr::Parse(*t, "STR(COPYNUM,999999999999)", &e), engine::kOk);
}

}  // namespace

namespace {

// Day 2440588 (1970-01-01) plus or minus 99999999999 is far outside the calendar and a 32-bit
// integer. Parsing and evaluation still succeed, and the result is Julian day 0.
TEST(ExprLimits, DateArithmeticOutOfRangeIsTheEmptyDate) {
  cvtest::TempDir dir;
  engine::Options o;
  std::unique_ptr<engine::Table> t;
  ASSERT_EQ(engine::Table::Create(dir / "D.dbf", 0x03, {{"BORN", 'D', 8}}, o, &t), engine::kOk);
  std::string r = t->BlankRecord();
  t->PutField(&r, 0, "19700101");
  ASSERT_EQ(t->Append(r), engine::kOk);
  ASSERT_EQ(t->Go(1), engine::kOk);
  for (const char* text : {"BORN-99999999999", "BORN+99999999999", "99999999999+BORN"}) {
    std::unique_ptr<engine::Expr> e;
    ASSERT_EQ(engine::Expr::Parse(*t, text, &e), engine::kOk) << text;
    engine::Value v;
    ASSERT_EQ(e->Evaluate(*t, &v), engine::kOk) << text;
    EXPECT_EQ(v.julian, 0) << text;
  }
}

}  // namespace
