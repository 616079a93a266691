// Expressions: the result and width of every listed function and operator,
// clear errors for bad text, key bytes as the format says, and counts and
// widths from outside text (far out of range, negative or not a number) that
// stay bounded, never undefined conversions or huge allocations.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/cdx_key.h"
#include "engine/errors.h"
#include "engine/expr.h"
#include "engine/table.h"
#include "engine/xbase.h"
#include "engine_test_util.h"
#include "test_support.h"

namespace {

using engine::Options;
using engine::Table;

// Creates X.dbf with one record and leaves the table positioned on it, because expressions read
// their field values from the current record. The checks are EXPECT_ and not ASSERT_, since
// gtest's fatal assertions can only be used in functions that return void.
std::unique_ptr<Table> ExprTable(const cvtest::TempDir& dir) {
  std::unique_ptr<Table> t;
  EXPECT_EQ(Table::Create(dir / "X.dbf", 0x03,
                          {{"NAME", 'C', 8}, {"PAD", 'C', 6}, {"AMT", 'N', 9, 2}, {"NEG", 'N', 6, 0},
                           {"NUMTXT", 'C', 8}, {"FILED", 'D', 8}, {"EMPTYD", 'D', 8}, {"OK", 'L', 1}},
                          Options{}, &t),
            engine::kOk);
  // PutField takes the field's position in the Create list. Index 6 is skipped on purpose: EMPTYD
  // stays blank and serves as the empty date in the DTOS cases.
  std::string r = t->BlankRecord();
  t->PutField(&r, 0, "Smith");
  // Blanks on both sides once stored in six columns, so LTRIM, RTRIM and ALLTRIM each give a
  // different text.
  t->PutField(&r, 1, "  ab");
  t->PutField(&r, 2, "1234.56");
  t->PutField(&r, 3, "-42");
  // A leading blank, a number and trailing letters: VAL has to skip the first and stop at the x to
  // get 12.5.
  t->PutField(&r, 4, " 12.5xyz");
  // A leap day, so adding 1 must give 20240301 and subtracting 1 February must give 28.
  t->PutField(&r, 5, "20240229");
  // Lower case must count as true too; IIF(OK, NAME, PAD) picks NAME only then.
  t->PutField(&r, 7, "t");
  EXPECT_EQ(t->Append(r), engine::kOk);
  EXPECT_EQ(t->Go(1), engine::kOk);
  return t;
}

// Parses each row against the single record, then compares type, width and formatted text. Type
// and width belong to the parsed expression, while the text comes from the record and fills the
// width. For LTRIM(PAD)+'|' the width is 6+1=7, and the five characters of the value are padded
// with two blanks.
TEST(EngineExpr, ResultsAndWidthsOfEveryListedFunctionAndOperator) {
  cvtest::TempDir dir;
  auto t = ExprTable(dir);
  // Some rows sit on exact limits. AMT is 1234.56: with STR(AMT,6,2) seven columns would be
  // needed, so one decimal is dropped and 1234.6 remains, while STR(AMT,3) cannot hold the four
  // whole digits and gives asterisks. From FILED to 9999-12-31 there are 2913114 days, so adding
  // 2913000 still gives a date and adding 3000000 gives the empty one.
  struct Case {
    const char* expr;
    char type;
    int width;
    const char* text;
  } cases[] = {
      // STR: width, rounding half away from zero, asterisks, default width 10.
      {"STR(AMT)", 'C', 10, "      1235"},
      {"STR(AMT,9,2)", 'C', 9, "  1234.56"},
      {"STR(AMT,7,1)", 'C', 7, " 1234.6"},
      {"STR(AMT,3)", 'C', 3, "***"},
      {"STR(NEG,3)", 'C', 3, "-42"},
      {"STR(NEG,2)", 'C', 2, "**"},
      {"STR(2.5,2)", 'C', 2, " 3"},
      {"STR(-2.5,3)", 'C', 3, " -3"},
      {"STR(0.125,5,2)", 'C', 5, " 0.13"},
      {"STR(-0.001,5,2)", 'C', 5, " 0.00"},
      {"STR(99999.5,5)", 'C', 5, "*****"},
      {"STR(NEG,5,0)+NAME", 'C', 13, "  -42Smith   "},
      // Decimals give way before the whole part does.
      {"STR(12.5,3,1)", 'C', 3, " 13"},
      {"STR(-12.5,3,1)", 'C', 3, "-13"},
      {"STR(AMT,6,2)", 'C', 6, "1234.6"},
      {"STR(VAL('1E305'),12,4)", 'C', 12, "************"},
      // SUBSTR / LEFT / RIGHT at and past their bounds.
      {"SUBSTR(NAME,1,3)", 'C', 3, "Smi"},
      {"SUBSTR(NAME,4)", 'C', 5, "th   "},
      {"SUBSTR(NAME,8,5)", 'C', 1, " "},
      {"SUBSTR(NAME,9)", 'C', 0, ""},
      {"SUBSTR(NAME,20,2)", 'C', 0, ""},
      {"SUBSTR(NAME,2,0)", 'C', 0, ""},
      {"LEFT(NAME,0)", 'C', 0, ""},
      {"LEFT(NAME,20)", 'C', 8, "Smith   "},
      {"RIGHT(NAME,3)", 'C', 3, "   "},
      {"RIGHT(PAD,20)", 'C', 6, "  ab  "},
      {"RIGHT(TRIM(NAME),3)", 'C', 3, "ith"},
      // Trims keep the width of their argument; the value is padded.
      {"LTRIM(PAD)+'|'", 'C', 7, "ab  |  "},
      {"RTRIM(PAD)+'|'", 'C', 7, "  ab|  "},
      {"TRIM(PAD)+'|'", 'C', 7, "  ab|  "},
      {"ALLTRIM(PAD)+'|'", 'C', 7, "ab|    "},
      {"UPPER(NAME)", 'C', 8, "SMITH   "},
      {"upper(name)", 'C', 8, "SMITH   "},
      {"UPPE(NAME)", 'C', 8, "SMITH   "},
      // VAL reads the leading number.
      {"VAL(NUMTXT) = 12.5", 'L', 1, "T"},
      {"VAL('  -3.25') < -3", 'L', 1, "T"},
      {"VAL('abc') = 0", 'L', 1, "T"},
      {"STR(VAL('12abc'),5,1)", 'C', 5, " 12.0"},
      {"STR(VAL('-.5'),4,1)", 'C', 4, "-0.5"},
      {"STR(VAL('1e3'),6)", 'C', 6, "  1000"},
      {"STR(VAL('1,5'),4,1)", 'C', 4, " 1.5"},
      // Not decimal numbers: no hexadecimal, infinity or NaN from text.
      {"STR(VAL('0x10'),3)", 'C', 3, "  0"},
      {"STR(VAL(' inf'),3)", 'C', 3, "  0"},
      {"STR(VAL('nan'),3)", 'C', 3, "  0"},
      {"STR(VAL('1e999'),3)", 'C', 3, "  0"},
      // Dates: DTOS 8 wide, an empty date 8 blanks.
      {"DTOS(FILED)", 'C', 8, "20240229"},
      {"DTOS(EMPTYD)", 'C', 8, "        "},
      {"DTOS(EMPTYD)+NAME", 'C', 16, "        Smith   "},
      {"DTOS(FILED+1)", 'C', 8, "20240301"},
      {"FILED - CTOD('02/01/2024')", 'N', 10, "        28"},
      {"STR(FILED - CTOD('01/01/0001'), 7)", 'C', 7, " 738944"},
      // Days past the calendar give the empty date, never an overflow.
      {"DTOS(FILED + 3000000000)", 'C', 8, "        "},
      {"DTOS(3000000000 + FILED)", 'C', 8, "        "},
      {"DTOS(FILED - 3000000000)", 'C', 8, "        "},
      {"DTOS(FILED + 3000000)", 'C', 8, "        "},
      {"DTOS(FILED + 2913000)", 'C', 8, "99990908"},
      {"DTOS(EMPTYD + 1)", 'C', 8, "        "},
      {"DTOS(CTOD('12/31/9999') + 1)", 'C', 8, "        "},
      {"DTOS(CTOD('12/31/9999'))", 'C', 8, "99991231"},
      {"DTOS(CTOD('1/2/99999999999'))", 'C', 8, "        "},
      // IIF, logical operators and their precedence.
      {"IIF(OK, NAME, PAD)", 'C', 8, "Smith   "},
      {"IIF(.NOT. OK, 'a', 'bcd')", 'C', 3, "bcd"},
      {"IIF(AMT > 1000, 1, 2) = 1", 'L', 1, "T"},
      {".NOT. OK .OR. AMT > 1000", 'L', 1, "T"},
      {"!OK .AND. .T.", 'L', 1, "F"},
      {".not. (OK .and. .f.)", 'L', 1, "T"},
      {"OK .AND. NAME = 'Sm' .AND. !DELETED()", 'L', 1, "T"},
      {"DELE()", 'L', 1, "F"},
      {"dele()", 'L', 1, "F"},
      // Comparisons of each type.
      {"NAME = 'Smith'", 'L', 1, "T"},
      {"NAME = 'Smithy'", 'L', 1, "F"},
      {"NAME <> 'Jones'", 'L', 1, "T"},
      {"NAME # 'Smith'", 'L', 1, "F"},
      {"NAME != 'Smith'", 'L', 1, "F"},
      {"NAME < 'T'", 'L', 1, "T"},
      {"NAME > 'Smith'", 'L', 1, "F"},
      {"NAME >= 'Smith'", 'L', 1, "T"},
      {"NAME <= 'Smit'", 'L', 1, "F"},
      {"AMT > 1234.55 .AND. AMT < 1234.57", 'L', 1, "T"},
      {"NEG = -42", 'L', 1, "T"},
      {"FILED > CTOD('12/31/2023')", 'L', 1, "T"},
      {"OK = .T.", 'L', 1, "T"},
      // Literals.
      {"\"dq\"+'sq'+[br]", 'C', 6, "dqsqbr"},
      {"1.5 + 2", 'N', 4, " 3.5"},
      {"-NEG", 'N', 6, "    42"},
  };
  for (const auto& k : cases) {
    // Adds the expression to a failure message, as the checks below would otherwise not tell which
    // row failed.
    SCOPED_TRACE(k.expr);
    std::unique_ptr<engine::Expr> e;
    // Fatal on failure, because the following lines dereference the parsed expression.
    ASSERT_EQ(engine::Expr::Parse(*t, k.expr, &e), engine::kOk);
    EXPECT_EQ(char(e->type()), k.type);
    EXPECT_EQ(e->width(), k.width);
    std::string text;
    // Text formats results of different types, so one expected column serves them all: a logical
    // gives T or F, and a number is right-aligned in its width, as 3.5 in four columns.
    ASSERT_EQ(e->Text(*t, &text), engine::kOk);
    EXPECT_EQ(text, k.text);
  }
}

// Checks which error code is reported, not just that parsing fails, then the limits on nesting and
// on counts. Bad expressions are refused by Parse itself, before a record is evaluated.
TEST(EngineExpr, BadTextAndOutOfRangeArgumentsAreClearErrors) {
  cvtest::TempDir dir;
  auto t = ExprTable(dir);
  // Broken syntax, a wrong number of arguments and an unknown function give kErrExpr; an unknown
  // plain name gives kErrFieldName; operands of the wrong type give kErrExprType. An STR width
  // outside 1 to 255 also counts as a type error, hence the rows with 0 and 256. UPP is refused
  // although the four-letter UPPE is accepted above.
  struct Bad {
    const char* expr;
    int code;
  } bad[] = {
      {"NAME +", engine::kErrExpr},           {"NAME NAME", engine::kErrExpr},   {"(NAME", engine::kErrExpr},
      {"NAME)", engine::kErrExpr},            {"STR(AMT,)", engine::kErrExpr},   {"SUBSTR(NAME)", engine::kErrExpr},
      {"IIF(OK, 1)", engine::kErrExpr},       {"FOO(NAME)", engine::kErrExpr},   {"UPP(NAME)", engine::kErrExpr},
      {"1..2", engine::kErrExpr},             {"   ", engine::kErrExpr},         {"NAMEX", engine::kErrFieldName},
      {"UPPER(NOPE)", engine::kErrFieldName}, {"NAME + 1", engine::kErrExprType}, {"IIF(NAME, 1, 2)", engine::kErrExprType},
      {"IIF(OK, 1, 'a')", engine::kErrExprType}, {"OK .AND. NAME", engine::kErrExprType},
      {"DTOS(NAME)", engine::kErrExprType},  {"NAME = 1", engine::kErrExprType},
      {"STR(AMT, 0)", engine::kErrExprType}, {"STR(AMT, 256)", engine::kErrExprType},
      {"STR(AMT, 10000000000)", engine::kErrExprType},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.expr);
    std::unique_ptr<engine::Expr> e;
    EXPECT_EQ(engine::Expr::Parse(*t, b.expr, &e), b.code);
  }
  // Nesting is bounded: deep text is refused before it exhausts the stack.
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // Pairs refused depths with accepted ones, so a limit set too low fails as well: 40 parentheses
  // or nested calls and a chain of 60 additions must work, 5000 must not. The flat chain 1+1+1 is
  // included because it is bounded too, even without parentheses.
  struct Deep {
    std::string expr;
    int code;
  } deep[] = {
      {repeat("(", 5000), engine::kErrExpr},
      {repeat("(", 5000) + "NAME" + repeat(")", 5000), engine::kErrExpr},
      {repeat("!", 5000) + "OK", engine::kErrExpr},
      {repeat("-", 5000) + "1", engine::kErrExpr},
      {repeat("UPPER(", 5000) + "NAME" + repeat(")", 5000), engine::kErrExpr},
      {"1" + repeat("+1", 5000) + " > 0", engine::kErrExpr},
      {repeat("(", 40) + "NAME" + repeat(")", 40), engine::kOk},
      {"1" + repeat("+1", 60) + " = 61", engine::kOk},
      {repeat("UPPER(", 40) + "NAME" + repeat(")", 40), engine::kOk},
  };
  for (const auto& d : deep) {
    // The longest text has 35004 characters, so only its start goes into the trace.
    SCOPED_TRACE(d.expr.substr(0, 20));
    std::unique_ptr<engine::Expr> e;
    EXPECT_EQ(engine::Expr::Parse(*t, d.expr, &e), d.code);
  }
  // Huge counts never reach a conversion that overflows or a giant allocation.
  for (const char* expr : {"LEFT(NAME, 10000000000)", "SUBSTR(NAME, 10000000000, 2)", "SUBSTR(NAME, 2, 10000000000)",
                           "RIGHT(NAME, 10000000000)", "SUBSTR(NAME, -10000000000)", "LEFT(NAME, AMT * 10000000000000)",
                           "DTOS(FILED + 100000000000)"}) {
    SCOPED_TRACE(expr);
    std::unique_ptr<engine::Expr> e;
    ASSERT_EQ(engine::Expr::Parse(*t, expr, &e), engine::kOk);
    // NAME and the result of DTOS are both 8 wide, so no count may widen the result beyond that.
    // The product with AMT is known only at evaluation, yet the width must already be bounded
    // here.
    EXPECT_LE(e->width(), 8);
    std::string text;
    // Here it only matters that evaluation completes; expected texts for such counts are compared
    // in the other tests.
    e->Text(*t, &text);
  }
}

// Goes through the C functions in the order they depend on: initialise, open, position, parse,
// evaluate. The table object that wrote X.dbf is destroyed at the end of its own block, before
// d4open opens the file again.
TEST(EngineExpr, ThroughTheCInterface) {
  cvtest::TempDir dir;
  { auto t = ExprTable(dir); }
  ENGINE4 c{};
  ASSERT_EQ(code4initLow(&c, nullptr, ENGINE4_VERSION, sizeof c, 0), 0);
  TABLE4* t = d4open(&c, (dir / "X.dbf").c_str());
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4go(t, 1), 0);
  EXPR4* e = expr4parseLow(t, "NAME+STR(NEG,5,0)", nullptr);
  ASSERT_NE(e, nullptr);
  char* v = nullptr;
  // The return value is the length, 8 for NAME plus 5 for STR. The text is then built from exactly
  // 13 bytes, without relying on a terminating zero.
  ASSERT_EQ(expr4vary(e, &v), 13);
  EXPECT_EQ(std::string(v, 13), "Smith     -42");
  // Freed only after the bytes behind the returned pointer have been copied and compared.
  expr4free(e);
  EXPECT_EQ(expr4parseLow(t, "NOSUCH", nullptr), nullptr);
  EXPECT_EQ(c.errorCode, engine::kErrFieldName);
  // Cleared so that the next check sees the code set by the next failure and not the one left from
  // this one.
  c.errorCode = 0;
  EXPECT_EQ(expr4parseLow(t, "NAME +", nullptr), nullptr);
  EXPECT_EQ(c.errorCode, engine::kErrExpr);
  c.errorCode = 0;
  code4close(&c);
  code4initUndo(&c);
}


// ---- key bytes

TEST(EngineExpr, NumbersAndDatesEncodeAsTheFormatSays) {
  cvtest::TempDir dir;
  std::unique_ptr<Table> t;
  ASSERT_EQ(Table::Create(dir / "K.dbf", 0x03, {{"N", 'N', 8, 2}, {"D", 'D', 8}}, Options{}, &t), engine::kOk);
  // In ascending numeric order, since the loop below expects the keys to rise in the same order.
  // The value at index i is stored in record i+1. Minus zero and zero are neighbours and must
  // share a key.
  const char* values[] = {"-1000.50", "-1.00", "-0.01", "-0.00", "0", "0.01", "1.00", "99999.99"};
  for (const char* v : values) {
    std::string r = t->BlankRecord();
    t->PutField(&r, 0, v);
    t->PutField(&r, 1, "19700101");
    ASSERT_EQ(t->Append(r), engine::kOk);
  }
  std::unique_ptr<engine::Expr> n, d, neg;
  ASSERT_EQ(engine::Expr::Parse(*t, "N", &n), engine::kOk);
  ASSERT_EQ(engine::Expr::Parse(*t, "D", &d), engine::kOk);
  ASSERT_EQ(engine::Expr::Parse(*t, "-N", &neg), engine::kOk);
  // Both are 8 bytes, the size of a double, whatever the field's own width; a date is keyed as a
  // number.
  EXPECT_EQ(n->KeyLength(), 8);
  EXPECT_EQ(d->KeyLength(), 8);
  std::vector<std::string> keys;
  for (uint32_t r = 1; r <= t->recordCount(); ++r) {
    ASSERT_EQ(t->Go(r), engine::kOk);
    std::string k;
    ASSERT_EQ(n->Key(*t, &k), engine::kOk);
    keys.push_back(k);
  }
  // Zero: sign bit flipped, the rest 0, so -0 and 0 are one key.
  EXPECT_EQ(keys[3], std::string("\x80\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(keys[3], keys[4]);
  // 1.0 = 0x3FF0... with the sign flipped; -1.0 = 0xBFF0... inverted.
  EXPECT_EQ(keys[6], std::string("\xBF\xF0\0\0\0\0\0\0", 8));
  // Inverting all bits of a negative number makes a larger magnitude sort lower, so -1000.50 comes
  // before -1.00. The cleared top bit puts negatives below zero, whose key starts with 0x80.
  EXPECT_EQ(keys[1], std::string("\x40\x0F\xFF\xFF\xFF\xFF\xFF\xFF", 8));
  // Compares neighbouring keys as bytes; std::string orders its characters as unsigned, so 0x80
  // and above sort after 0x7F. Index 4 is left out because its key equals the one before it.
  for (size_t i = 1; i < keys.size(); ++i)
    if (i != 4) {
      EXPECT_LT(keys[i - 1], keys[i]) << values[i];
    }
  // -N of zero is zero too.
  ASSERT_EQ(t->Go(5), engine::kOk);
  std::string k;
  ASSERT_EQ(neg->Key(*t, &k), engine::kOk);
  EXPECT_EQ(k, keys[4]);
  // A date is its Julian day as a number: 1970-01-01 is day 2440588.
  ASSERT_EQ(d->Key(*t, &k), engine::kOk);
  EXPECT_EQ(k, engine::cdx::NumberKey(2440588.0));
}


// Besides oversized counts on a copied fixture record, this covers formatting wider than a field
// can be. FILENAME holds 12 characters, which is the upper limit for the substring rows whatever
// the count says.
TEST(ExprLimits, OutOfRangeCountsStayBounded) {
  cvtest::TempDir dir;
  enginetest::CopyFixtures(dir);
  std::unique_ptr<engine::Table> t;
  ASSERT_EQ(engine::Table::Open(dir / "CLIENT01.dbf", engine::Options{}, &t), engine::kOk);
  ASSERT_EQ(t->Go(1), engine::kOk);
  // Limits apply at both ends: a hugely negative start still gives the first two characters, and a
  // start far past the end gives nothing.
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
    EXPECT_LE(e->width(), 12) << c.expr;
    engine::Value v;
    // Evaluate gives the raw value, so an empty result is compared as an empty string without
    // padding.
    ASSERT_EQ(e->Evaluate(*t, &v), engine::kOk) << c.expr;
    EXPECT_EQ(v.text, c.text) << c.expr;
  }
  // A width beyond any field's is refused or capped, never allocated.
  std::unique_ptr<engine::Expr> e;
  // Both outcomes are allowed for SPACE, but the STR call below must be refused.
  if (engine::Expr::Parse(*t, "SPACE(999999999999)", &e) == engine::kOk) {
    EXPECT_LE(e->width(), 65535);
  }
  EXPECT_NE(engine::Expr::Parse(*t, "STR(COPYNUM,999999999999)", &e), engine::kOk);
  // A numeric literal wider than any field: its text is the literal's width.
  const std::string literal = "." + std::string(420, '5');
  // The literal has 421 characters, a point and 420 fives, well over the 255 columns STR accepts,
  // and must still parse.
  ASSERT_EQ(engine::Expr::Parse(*t, literal, &e), engine::kOk);
  std::string text;
  ASSERT_EQ(e->Text(*t, &text), engine::kOk);
  EXPECT_EQ(text.size(), size_t(e->width()));
  // Finding no other character rules out asterisks and stray bytes in the long text.
  EXPECT_EQ(text.find_first_not_of(" 0123456789."), std::string::npos);
  // The literal starts with its point, so the zero in front must come from the formatting.
  EXPECT_NE(text.find("0.5555"), std::string::npos);
  // Called directly, the formatter takes a width that STR would refuse: 445 blanks and the five
  // characters of -2.50 make 450.
  EXPECT_EQ(engine::FormatNumber(-2.5, 450, 2), std::string(445, ' ') + "-2.50");
}

}  // namespace

namespace {

// Out-of-range date arithmetic is not an error: Evaluate must return kOk with Julian day 0. The
// offset does not fit in 32 bits, so narrowing it before the range check could turn it into a
// plausible day.
TEST(ExprLimits, DateArithmeticOutOfRangeIsTheEmptyDate) {
  cvtest::TempDir dir;
  engine::Options o;
  std::unique_ptr<engine::Table> t;
  ASSERT_EQ(engine::Table::Create(dir / "D.dbf", 0x03, {{"BORN", 'D', 8}}, o, &t), engine::kOk);
  std::string r = t->BlankRecord();
  t->PutField(&r, 0, "19700101");
  ASSERT_EQ(t->Append(r), engine::kOk);
  ASSERT_EQ(t->Go(1), engine::kOk);
  // Addition is tried with the date on either side, as both orders are valid and need the same
  // bound; subtraction covers the lower end.
  for (const char* text : {"BORN-99999999999", "BORN+99999999999", "99999999999+BORN"}) {
    std::unique_ptr<engine::Expr> e;
    ASSERT_EQ(engine::Expr::Parse(*t, text, &e), engine::kOk) << text;
    engine::Value v;
    ASSERT_EQ(e->Evaluate(*t, &v), engine::kOk) << text;
    EXPECT_EQ(v.julian, 0) << text;
  }
}

}  // namespace
