// Conformance of the engine to the public xBase layouts and to what callers
// rely on: header damage, versions and binary fields, expression results and
// widths, key bytes, the production-index flag, context settings, encryption
// of everything written (spilled runs included), and the C interface's
// refusal of bad arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>

#include "engine/cdx_key.h"
#include "engine/errors.h"
#include "engine/expr.h"
#include "engine/index.h"
#include "engine/inspect.h"
#include "engine/relation.h"
#include "engine/xbase.h"
#include "platform/os/env.h"
#include "platform/os/env_wrapper.h"
#include "test_support.h"

namespace {

using engine::Options;
using engine::Table;

// The low byte comes first. The uint8_t casts matter where char is signed: bytes 88 01 (hex) give
// 0x88 | 0x100 = 392, whereas an uncast 0x88 would be sign-extended and spoil the upper bits.
uint16_t U16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }
// Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more is not shifted
// into the sign bit of an int.
uint32_t U32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}

// A plain table of two C/N fields and two records, built byte by byte.
std::string TwoRecordTable(bool terminator = true) {
  // With the terminator the header is 32 + 2 * 32 + 1 = 97 bytes, each record 1 + 10 + 5 = 16, and
  // the whole file 97 + 32 + 1 = 130. The damage cases below count on these sizes.
  std::string h(32, '\0');
  h[0] = 0x03;
  h[4] = 2;
  auto field = [](const char* name, char type, uint8_t len) {
    std::string d(32, '\0');
    std::memcpy(d.data(), name, std::strlen(name));
    d[11] = type;
    d[16] = char(len);
    return d;
  };
  h += field("NAME", 'C', 10);
  h += field("N", 'N', 5);
  if (terminator) h += '\x0D';
  // The header length is taken from the string itself, so this has to come after the descriptors
  // and the optional terminator but before the records. Without the terminator it stores 96, which
  // keeps the length consistent and leaves the absent 0x0D as the one defect.
  h[8] = char(h.size() & 0xFF);
  h[9] = char(h.size() >> 8);
  h[10] = 16;
  h += " ALICE         1";
  h += " BOB           2";
  h += '\x1A';
  return h;
}

// Each case starts from the valid two-record file and breaks one thing in it, so the expected code
// can be tied to that damage. The bytes come from a function because both the file and the raw
// check below ask for them.
TEST(ReviewHeader, DamageBeyondTheBasicCasesGivesCodes) {
  struct Case {
    const char* what;
    std::function<std::string()> bytes;
    int code;
  } cases[] = {
      {"no 0x0D after the descriptors", [] { return TwoRecordTable(false); }, engine::kErrFieldDesc},
      {"header length one byte past the end",
       [] {
         std::string s = TwoRecordTable();
         // The file is 130 bytes long, so the header claims 131.
         uint16_t n = uint16_t(s.size() + 1);
         s[8] = char(n & 0xFF);
         s[9] = char(n >> 8);
         return s;
       },
       engine::kErrHeader},
      {"header length shorter than one descriptor",
       [] {
         std::string s = TwoRecordTable();
         // 40 bytes leave 8 after the fixed 32-byte part, a quarter of a descriptor.
         s[8] = 40;
         s[9] = 0;
         return s;
       },
       engine::kErrFieldDesc},
      {"a field count that does not fit the header length",
       [] {
         std::string s = TwoRecordTable();
         s[8] = 32 + 32 + 20;  // the second descriptor cut in the middle
         s[9] = 0;
         return s;
       },
       engine::kErrFieldDesc},
      {"header length 32", [] { std::string s = TwoRecordTable(); s[8] = 32; s[9] = 0; return s; }, engine::kErrHeader},
      {"record shorter than its fields by one byte", [] { std::string s = TwoRecordTable(); s[10] = 15; return s; },
       engine::kErrFieldDesc},
      {"an I field that is not 4 bytes",
       [] {
         std::string s = TwoRecordTable();
         s[32 + 32 + 11] = 'I';
         return s;
       },
       engine::kErrFieldDesc},
      {"a file of the header only, count 2", [] { return TwoRecordTable().substr(0, 97); }, engine::kErrHeader},
  };
  cvtest::TempDir dir;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    cvtest::WriteFile(dir / "H.dbf", k.bytes());
    std::unique_ptr<Table> t;
    EXPECT_EQ(Table::Open(dir / "H.dbf", Options{}, &t), k.code);
    // Open has judged the file on disk; now ValidateHeader gets the same bytes from memory. The
    // buffer ends at the header length or at the end of the file, whichever comes first, so a
    // memory checker would notice a read beyond it. Here any code but kOk will do.
    std::string b = k.bytes();
    engine::TableHeader hd;
    std::vector<engine::Field> fs;
    // The raw check on exactly the bytes there are never reads past them.
    std::vector<uint8_t> raw(b.begin(), b.begin() + std::min<size_t>(b.size(), U16(b, 8)));
    EXPECT_NE(Table::ValidateHeader(raw.data(), raw.size(), b.size(), &hd, &fs), engine::kOk);
  }
  // The undamaged file must open and give its second record, which shows that the refusals above
  // come from the damage and not from the way the file is built. The text keeps the full field
  // width of 10.
  cvtest::WriteFile(dir / "H.dbf", TwoRecordTable());
  std::unique_ptr<Table> t;
  ASSERT_EQ(Table::Open(dir / "H.dbf", Options{}, &t), engine::kOk);
  ASSERT_EQ(t->Go(2), engine::kOk);
  EXPECT_EQ(t->FieldText(0), "BOB       ");
}

// ---- versions: the layout another program reads

TEST(ReviewVersions, LayoutOfEachVersionAsTheFormatDescribesIt) {
  cvtest::TempDir dir;
  for (uint8_t version : {0x03, 0x83, 0xF5, 0x30, 0x31}) {
    SCOPED_TRACE(int(version));
    // This flag decides the three differences tested below: the width of the memo pointer, the
    // field offsets in the descriptors, and the 263 extra bytes between the terminator and the
    // first record.
    bool vfp = version == 0x30 || version == 0x31;
    // Memo pointers: 10 characters of text in dBASE/FoxPro 2.x, 4 bytes binary in Visual FoxPro.
    std::vector<engine::FieldSpec> fs = {{"NAME", 'C', 7}, {"AMT", 'N', 8, 2}, {"MEMO", 'M', uint8_t(vfp ? 4 : 10)},
                                         {"CNT", 'I', 4},  {"WHEN", 'T', 8},   {"PRICE", 'Y', 8}};
    std::string path = dir / ("L" + std::to_string(version) + ".dbf");
    {
      // The table lives in a block of its own, so it is destroyed before the file is read back as
      // raw bytes.
      std::unique_ptr<Table> t;
      ASSERT_EQ(Table::Create(path, version, fs, Options{}, &t), engine::kOk);
      std::string r = t->BlankRecord();
      t->PutField(&r, 0, "SMITH");
      t->PutField(&r, 1, "-1.25");
      if (vfp) {
        // The number goes in as its four bytes in memory, not as digits. That is the order in the
        // file on a little-endian machine.
        uint32_t block = 7;
        t->PutField(&r, 2, std::string(reinterpret_cast<char*>(&block), 4));
      } else {
        t->PutField(&r, 2, "         7");
      }
      int32_t cnt = -3;
      t->PutField(&r, 3, std::string(reinterpret_cast<char*>(&cnt), 4));
      ASSERT_EQ(t->Append(r), engine::kOk);
    }
    std::string b = cvtest::ReadFile(path);
    // Six fields make a header of 32 + 192 + 1 = 225 bytes, or 488 with the extra 263. A record
    // takes 46 bytes with the ten-character memo field and 40 with the binary one.
    size_t headerLength = U16(b, 8), recordLength = U16(b, 10);
    EXPECT_EQ(uint8_t(b[0]), version);
    EXPECT_EQ(U32(b, 4), 1u);
    EXPECT_EQ(uint8_t(b[32 + 32 * fs.size()]), 0x0D);
    EXPECT_EQ(headerLength, 32 + 32 * fs.size() + 1 + (vfp ? 263 : 0));
    EXPECT_EQ(recordLength, 1u + 7 + 8 + (vfp ? 4 : 10) + 4 + 8 + 8);
    // Offsets start at 1 because byte 0 of a record is the deletion flag. For the Visual FoxPro
    // versions the descriptors must hold 1, 8, 16, 20, 24 and 32; for the others the four bytes
    // stay zero.
    uint32_t offset = 1;
    for (size_t i = 0; i < fs.size(); ++i) {
      const char* d = b.data() + 32 + 32 * i;
      EXPECT_EQ(std::string(d, std::strlen(fs[i].name.c_str())), fs[i].name);
      EXPECT_EQ(d[11], fs[i].type);
      EXPECT_EQ(U32(b, 32 + 32 * i + 12), vfp ? offset : 0u) << fs[i].name;
      EXPECT_EQ(uint8_t(d[16]), fs[i].length);
      offset += fs[i].length;
    }
    // Record 1 at the header length: deletion flag, then the fields in order.
    std::string rec = b.substr(headerLength, recordLength);
    // The first eight bytes are the flag and the seven of NAME, padded on the right. AMT is padded
    // on the left, so PutField aligns by field type.
    EXPECT_EQ(rec.substr(0, 8), " SMITH  ");
    EXPECT_EQ(rec.substr(8, 8), "   -1.25");
    // The end marker follows the single record at once, and the size check makes sure that nothing
    // comes after it.
    EXPECT_EQ(uint8_t(b[headerLength + recordLength]), 0x1A);
    EXPECT_EQ(b.size(), headerLength + recordLength + 1);

    std::unique_ptr<Table> t;
    ASSERT_EQ(Table::Open(path, Options{}, &t), engine::kOk);
    ASSERT_EQ(t->Go(1), engine::kOk);
    std::unique_ptr<engine::Expr> e;
    ASSERT_EQ(engine::Expr::Parse(*t, "STR(CNT,4)+STR(AMT,6,1)+DTOS(WHEN)+STR(PRICE,4,1)", &e), engine::kOk);
    std::string text;
    ASSERT_EQ(e->Text(*t, &text), engine::kOk);
    // The text is four parts run together: "  -3", then "  -1.3" because -1.25 rounds away from
    // zero, then eight blanks for the date that was not set, then " 0.0" for the price that was
    // not set.
    EXPECT_EQ(text, "  -3  -1.3         0.0");
  }
}

// A Visual FoxPro table whose descriptors carry their offsets, as written by
// another program, reads each field at its place.
TEST(ReviewVersions, VisualFoxProTableFromAnotherProgram) {
  std::string h(32, '\0');
  h[0] = 0x30;
  h[4] = 1;
  // Unlike the helper in TwoRecordTable, this one also stores the offset in bytes 12 to 15, lowest
  // byte first. The offsets 1, 5 and 11 follow from the flag and the widths 4 and 6.
  auto field = [](const char* name, char type, uint32_t offset, uint8_t len) {
    std::string d(32, '\0');
    std::memcpy(d.data(), name, std::strlen(name));
    d[11] = type;
    for (int i = 0; i < 4; ++i) d[12 + i] = char(offset >> (8 * i));
    d[16] = char(len);
    return d;
  };
  h += field("ID", 'I', 1, 4);
  h += field("NAME", 'C', 5, 6);
  h += field("RATE", 'B', 11, 8);
  h += '\x0D';
  h += std::string(263, '\0');
  // The header is 32 + 96 + 1 + 263 = 392 bytes, 0x188, so both length bytes are in use: 0x88 and
  // 0x01. The record length is 1 + 4 + 6 + 8 = 19.
  h[8] = char(h.size() & 0xFF);
  h[9] = char(h.size() >> 8);
  h[10] = 19;
  std::string rec = " ";
  int32_t id = 123456;
  rec.append(reinterpret_cast<char*>(&id), 4);
  rec += "JONES ";
  double rate = -0.5;
  rec.append(reinterpret_cast<char*>(&rate), 8);
  h += rec;
  h += '\x1A';
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "V.dbf", h);
  std::unique_ptr<Table> t;
  ASSERT_EQ(Table::Open(dir / "V.dbf", Options{}, &t), engine::kOk);
  ASSERT_EQ(t->Go(1), engine::kOk);
  std::unique_ptr<engine::Expr> e;
  ASSERT_EQ(engine::Expr::Parse(*t, "STR(ID,7)+NAME+STR(RATE,5,2)", &e), engine::kOk);
  std::string text;
  ASSERT_EQ(e->Text(*t, &text), engine::kOk);
  EXPECT_EQ(text, " 123456JONES -0.50");
}

// ---- expressions

std::unique_ptr<Table> ExprTable(const cvtest::TempDir& dir) {
  // One record serves all the expression tests. FILED is a leap day, EMPTYD is left blank, and
  // NUMTXT has a leading blank and trailing letters for VAL to pass over. The table is returned
  // positioned on record 1, since expressions are evaluated on the current record.
  std::unique_ptr<Table> t;
  // EXPECT is used here because ASSERT returns without a value and so does not compile in a
  // function that returns the table.
  EXPECT_EQ(Table::Create(dir / "X.dbf", 0x03,
                          {{"NAME", 'C', 8}, {"PAD", 'C', 6}, {"AMT", 'N', 9, 2}, {"NEG", 'N', 6, 0},
                           {"NUMTXT", 'C', 8}, {"FILED", 'D', 8}, {"EMPTYD", 'D', 8}, {"OK", 'L', 1}},
                          Options{}, &t),
            engine::kOk);
  std::string r = t->BlankRecord();
  t->PutField(&r, 0, "Smith");
  t->PutField(&r, 1, "  ab");
  t->PutField(&r, 2, "1234.56");
  t->PutField(&r, 3, "-42");
  t->PutField(&r, 4, " 12.5xyz");
  t->PutField(&r, 5, "20240229");
  t->PutField(&r, 7, "t");
  EXPECT_EQ(t->Append(r), engine::kOk);
  EXPECT_EQ(t->Go(1), engine::kOk);
  return t;
}

TEST(ReviewExpr, ResultsAndWidthsOfEveryListedFunctionAndOperator) {
  cvtest::TempDir dir;
  auto t = ExprTable(dir);
  // Some rows show a rule best in numbers. STR(AMT,6,2) has 1234.56, seven characters, to put into
  // six, so one decimal is dropped and 1234.6 results. STR(99999.5,5) rounds first to 100000,
  // which has six digits, and gives asterisks. LTRIM(PAD)+'|' stays 7 wide although the bar moves
  // left to follow the trimmed text.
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
    SCOPED_TRACE(k.expr);
    std::unique_ptr<engine::Expr> e;
    ASSERT_EQ(engine::Expr::Parse(*t, k.expr, &e), engine::kOk);
    EXPECT_EQ(char(e->type()), k.type);
    // The width is known from parsing, before a record is evaluated. It is the most the text may
    // take, so SUBSTR(NAME,8,5) has width 1: one character is left from position 8 of an 8-wide
    // field.
    EXPECT_EQ(e->width(), k.width);
    std::string text;
    ASSERT_EQ(e->Text(*t, &text), engine::kOk);
    EXPECT_EQ(text, k.text);
  }
}

TEST(ReviewExpr, BadTextAndOutOfRangeArgumentsAreClearErrors) {
  cvtest::TempDir dir;
  auto t = ExprTable(dir);
  // The codes separate three kinds of mistake. Broken grammar and unknown functions give kErrExpr,
  // an unknown bare name gives kErrFieldName, and operands of the wrong type or a STR width
  // outside the limits give kErrExprType. UPP is refused although UPPE is accepted, so an
  // abbreviation needs at least four letters.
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
  // Brackets, prefix operators, function calls and a long chain of additions are each tried at
  // 5000 levels. The last three rows guard the other side: 40 levels and 60 additions must still
  // parse, so a lower limit would break them.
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
    // The name of the case is cut to 20 characters, as the full text may run to tens of thousands.
    SCOPED_TRACE(d.expr.substr(0, 20));
    std::unique_ptr<engine::Expr> e;
    EXPECT_EQ(engine::Expr::Parse(*t, d.expr, &e), d.code);
  }
  // Huge counts never reach a conversion that overflows or a giant allocation.
  for (const char* expr : {"LEFT(NAME, 10000000000)", "SUBSTR(NAME, 10000000000, 2)", "SUBSTR(NAME, 2, 10000000000)",
                           "RIGHT(NAME, 10000000000)", "SUBSTR(NAME, -10000000000)", "LEFT(NAME, AMT * 10000000000000)",
                           "DTOS(FILED + 100000000000)"}) {
    SCOPED_TRACE(expr);
    // 10000000000 is more than 32 bits can hold, so a plain conversion to int would go wrong.
    // These texts are valid and must parse. In LEFT(NAME, AMT * 10000000000000) the count depends
    // on the record, so it is not known until evaluation.
    std::unique_ptr<engine::Expr> e;
    ASSERT_EQ(engine::Expr::Parse(*t, expr, &e), engine::kOk);
    // NAME and the result of DTOS are both 8 wide, and a huge count may not stretch that.
    EXPECT_LE(e->width(), 8);
    std::string text;
    // The result is not checked; the point is that evaluation comes back at all.
    e->Text(*t, &text);
  }
}

TEST(ReviewExpr, ThroughTheCInterface) {
  cvtest::TempDir dir;
  { auto t = ExprTable(dir); }
  // ExprTable has written X.dbf and its table object is already gone, so the C interface opens the
  // file afresh. The context starts zeroed.
  ENGINE4 c{};
  ASSERT_EQ(code4initLow(&c, nullptr, ENGINE4_VERSION, sizeof c, 0), 0);
  TABLE4* t = d4open(&c, (dir / "X.dbf").c_str());
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4go(t, 1), 0);
  EXPR4* e = expr4parseLow(t, "NAME+STR(NEG,5,0)", nullptr);
  ASSERT_NE(e, nullptr);
  char* v = nullptr;
  // The return value is the length, 8 for NAME plus 5 for STR. The string is built from that
  // length, so the test does not depend on a terminating NUL.
  ASSERT_EQ(expr4vary(e, &v), 13);
  EXPECT_EQ(std::string(v, 13), "Smith     -42");
  expr4free(e);
  EXPECT_EQ(expr4parseLow(t, "NOSUCH", nullptr), nullptr);
  EXPECT_EQ(c.errorCode, engine::kErrFieldName);
  // The code is cleared by hand so that the next check sees what the next call reported.
  c.errorCode = 0;
  EXPECT_EQ(expr4parseLow(t, "NAME +", nullptr), nullptr);
  EXPECT_EQ(c.errorCode, engine::kErrExpr);
  c.errorCode = 0;
  // Closing comes before the undo: once code4initUndo has run, code4close refuses the context, as
  // the last lines of NullAndBadArgumentsGiveCodes show.
  code4close(&c);
  code4initUndo(&c);
}

// ---- key bytes

TEST(ReviewKeys, NumbersAndDatesEncodeAsTheFormatSays) {
  cvtest::TempDir dir;
  std::unique_ptr<Table> t;
  ASSERT_EQ(Table::Create(dir / "K.dbf", 0x03, {{"N", 'N', 8, 2}, {"D", 'D', 8}}, Options{}, &t), engine::kOk);
  // The values are in ascending order, with -0.00 and 0 as the one equal pair. Record r holds
  // values[r - 1], and keys uses the same index.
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
  EXPECT_EQ(keys[1], std::string("\x40\x0F\xFF\xFF\xFF\xFF\xFF\xFF", 8));
  // Index 4 is left out since it equals index 3. std::string compares its characters as unsigned
  // bytes, so this is the byte order in which an index sorts its keys, and it must agree with the
  // order of the numbers.
  for (size_t i = 1; i < keys.size(); ++i)
    if (i != 4) {
      EXPECT_LT(keys[i - 1], keys[i]) << values[i];
    }
  // -N of zero is zero too.
  ASSERT_EQ(t->Go(5), engine::kOk);
  std::string k;
  // Record 5 holds "0". Negating it yields a negative zero, which must still encode to the same
  // key as plain zero.
  ASSERT_EQ(neg->Key(*t, &k), engine::kOk);
  EXPECT_EQ(k, keys[4]);
  // A date is its Julian day as a number: 1970-01-01 is day 2440588.
  ASSERT_EQ(d->Key(*t, &k), engine::kOk);
  // The current record is still 5, but all the records hold the same date, so its choice does not
  // matter.
  EXPECT_EQ(k, engine::cdx::NumberKey(2440588.0));
}

// ---- the production-index flag

TEST(ReviewIndex, ProductionFlagSetByABuildWithoutPathAndKeptByPack) {
  cvtest::TempDir dir;
  {
    // Records 1 to 3 hold B, A and C, out of key order, and the table is closed at the end of the
    // block, before the C interface opens the file.
    std::unique_ptr<Table> t;
    ASSERT_EQ(Table::Create(dir / "P.dbf", 0x03, {{"NAME", 'C', 6}}, Options{}, &t), engine::kOk);
    for (const char* n : {"B", "A", "C"}) {
      std::string r = t->BlankRecord();
      t->PutField(&r, 0, n);
      ASSERT_EQ(t->Append(r), engine::kOk);
    }
  }
  ENGINE4 c{};
  ASSERT_EQ(code4initLow(&c, nullptr, ENGINE4_VERSION, sizeof c, 0), 0);
  // Automatic opening is off, so in the first part an index is open only where the test opens or
  // creates it.
  c.autoOpen = 0;
  // The entry with a null name ends the list.
  TAG4DESC tags[] = {{"NAME_T", "NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  TABLE4* t = d4open(&c, (dir / "P.dbf").c_str());
  ASSERT_NE(t, nullptr);
  // An index under a path of its own is not the production index.
  ASSERT_NE(i4create(t, (dir / "OTHER.cdx").c_str(), tags), nullptr);
  ASSERT_EQ(d4close(t), 0);
  // Bit 0 of header byte 28 is the flag. An index under another path must leave it clear.
  EXPECT_EQ(uint8_t(cvtest::ReadFile(dir / "P.dbf")[28]) & 1, 0);

  t = d4open(&c, (dir / "P.dbf").c_str());
  ASSERT_NE(t, nullptr);
  ASSERT_NE(i4create(t, nullptr, tags), nullptr);
  // The table is still open here, so the flag has to be in the file by the time i4create returns,
  // not just after closing.
  EXPECT_EQ(uint8_t(cvtest::ReadFile(dir / "P.dbf")[28]) & 1, 1);
  EXPECT_TRUE(platform::DefaultEnv()->FileExists(dir / "P.cdx"));
  ASSERT_EQ(d4close(t), 0);

  t = d4open(&c, (dir / "P.dbf").c_str());
  ASSERT_NE(t, nullptr);
  // The index is open during the pack, which removes record 2 ("A") and moves "C" from 3 to 2. The
  // flag has to survive the rewriting of the file, and the record count in the header must drop to
  // 2.
  ASSERT_NE(i4open(t, nullptr), nullptr);
  ASSERT_EQ(d4go(t, 2), 0);
  d4delete(t);
  ASSERT_EQ(d4pack(t), 0);
  ASSERT_EQ(d4close(t), 0);
  EXPECT_EQ(c.errorCode, 0);
  std::string b = cvtest::ReadFile(dir / "P.dbf");
  EXPECT_EQ(uint8_t(b[28]) & 1, 1);
  EXPECT_EQ(U32(b, 4), 2u);

  // With automatic opening the flag brings the index along.
  c.autoOpen = 1;
  t = d4open(&c, (dir / "P.dbf").c_str());
  ASSERT_NE(t, nullptr);
  INDEX4* i = i4open(t, nullptr);
  ASSERT_NE(i, nullptr);
  std::vector<uint32_t> order;
  // Walk passes record numbers in key order. Had the pack left the old index in place, the deleted
  // record or the old number 3 would show up here.
  ASSERT_EQ(engine::IndexOf(i)->Walk("NAME_T", [&](uint32_t r, const std::string&) { order.push_back(r); }),
            engine::kOk);
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 2}));  // B then C, renumbered
  code4close(&c);
  code4initUndo(&c);
}

// ---- encryption of everything written

// Keeps a copy of every byte written to files whose path contains `watch`.
class SpyEnv : public platform::EnvWrapper {
 public:
  // The calls go to PosixEnv, not to the default environment, because the test makes this object
  // the default.
  explicit SpyEnv(std::string watch) : EnvWrapper(platform::PosixEnv()), watch_(std::move(watch)) {}

  class SpyFile : public platform::FileWrapper {
   public:
    // The file keeps a bare pointer to the environment, which must therefore outlive the files it
    // has opened.
    SpyFile(std::unique_ptr<platform::File> f, SpyEnv* env) : FileWrapper(std::move(f)), env_(env) {}
    platform::Status WriteAt(uint64_t o, const void* b, size_t n) override {
      {
        // Reads of the copy and writes from several threads share this lock. It is released before
        // the real write, so disk work is not done under it.
        std::lock_guard<std::mutex> l(env_->mu_);
        env_->written_.append(static_cast<const char*>(b), n);
        // This goes up on each WriteAt of a watched file, so it counts writes and not files.
        ++env_->files_;
      }
      return FileWrapper::WriteAt(o, b, n);
    }

   private:
    SpyEnv* env_;
  };

  platform::Status OpenFile(const std::string& p, unsigned fl, std::unique_ptr<platform::File>* out) override {
    platform::Status s = target()->OpenFile(p, fl, out);
    // A file is wrapped only if it opened and its path contains the watched text. The real file is
    // moved into the wrapper first, then the wrapper takes its place in *out.
    if (s.ok() && p.find(watch_) != std::string::npos) *out = std::make_unique<SpyFile>(std::move(*out), this);
    return s;
  }

  std::string written() {
    std::lock_guard<std::mutex> l(mu_);
    return written_;
  }
  int writes() {
    std::lock_guard<std::mutex> l(mu_);
    return files_;
  }

 private:
  std::string watch_;
  std::mutex mu_;
  std::string written_;
  int files_ = 0;
};

TEST(ReviewEncryption, SpilledSortRunsHoldNoPlainKeys) {
  // The runs get a directory of their own, so its path tells the spy which writes to keep and its
  // listing shows what was left behind.
  cvtest::TempDir dir, runs;
  Options o;
  o.key = "Abc123!@#xyzQRS9";
  o.encrypt = true;
  o.sortMemoryLimit = 4096;  // forces runs to disk
  o.tempDirectory = runs.path();
  std::unique_ptr<Table> t;
  ASSERT_EQ(Table::Create(dir / "R.dbf", 0x03, {{"SSN", 'C', 9}}, o, &t), engine::kOk);
  for (int i = 0; i < 20000; ++i) {
    std::string r = t->BlankRecord();
    char buf[16];
    // 7919 has no common factor with 20000, so the products modulo 20000 take each value from 0 to
    // 19999 once, in scattered order: i = 1 gives 800007919. The largest product is about 158
    // million and fits an int.
    std::snprintf(buf, sizeof buf, "8%08d", (i * 7919) % 20000);
    t->PutField(&r, 0, buf);
    ASSERT_EQ(t->Append(r), engine::kOk);
  }
  // The table is filled before the spy is installed, so what it records comes from the two sorts
  // below.
  SpyEnv spy(runs.path());
  platform::SetDefaultEnv(&spy);
  std::unique_ptr<engine::Index> ix;
  int rc = engine::Index::Create(t.get(), "", {{"SSN_T", "SSN", "", false}}, &ix);
  // Sorting a relation is a second way to spill runs, besides the index build, and it has to
  // encrypt them as well.
  engine::Relation rel(t.get());
  int rrc = rel.SetSort("SSN");
  if (rrc == engine::kOk) rrc = rel.Top();
  ix.reset();
  // The default environment is put back before the first ASSERT. A failed ASSERT returns from the
  // test at once, and the default would otherwise go on pointing at spy, a local object. For the
  // same reason the codes are kept in rc and rrc until now, and the index is closed first.
  platform::SetDefaultEnv(nullptr);
  ASSERT_EQ(rc, engine::kOk);
  ASSERT_EQ(rrc, engine::kOk);
  // Without this check and the next, the search for plain keys could pass simply because nothing
  // was written. The keys alone are 20000 * 9 = 180000 bytes.
  EXPECT_GT(spy.writes(), 0) << "no runs were spilled";
  std::string w = spy.written();
  EXPECT_GT(w.size(), 20000u * 9);
  // The three full numbers all occur in the table. "8000100" is the start of the hundred keys from
  // 800010000 to 800010099, so it would also betray keys that were stored with their last digits
  // cut off.
  for (const char* ssn : {"800000000", "800001234", "800019999", "8000100"}) EXPECT_EQ(w.find(ssn), std::string::npos) << ssn;
  // The relation still exists at this point, so its runs must be gone before it is destroyed.
  std::vector<platform::DirEntry> left;
  platform::PosixEnv()->ListDirectory(runs.path(), &left);
  EXPECT_TRUE(left.empty()) << "runs left behind";
}

// ---- the C interface refuses bad arguments without crashing

TEST(ReviewC, NullAndBadArgumentsGiveCodes) {
  cvtest::TempDir dir;
  EXPECT_LT(code4initLow(nullptr, nullptr, ENGINE4_VERSION, 0, 0), 0);
  ENGINE4 c{};
  // A context refused for a wrong version stays uninitialized, and d4open on it must return null.
  EXPECT_LT(code4initLow(&c, nullptr, 1, sizeof c, 0), 0);
  EXPECT_EQ(d4open(&c, (dir / "x.dbf").c_str()), nullptr);
  ASSERT_EQ(code4initLow(&c, nullptr, ENGINE4_VERSION, sizeof c, 0), 0);
  EXPECT_EQ(d4open(&c, nullptr), nullptr);
  EXPECT_EQ(c.errorCode, engine::kErrParam);
  c.errorCode = 0;
  EXPECT_EQ(d4open(&c, (dir / "missing.dbf").c_str()), nullptr);
  EXPECT_EQ(c.errorCode, engine::kErrOpen);
  c.errorCode = 0;
  // Both a null key and a 16-character key that ends in a control byte are refused.
  EXPECT_LT(code4encryptInit(&c, nullptr, 16), 0);
  EXPECT_LT(code4encryptInit(&c, "0123456789abcde\x01", 16), 0);
  EXPECT_LT(code4dateFormatSet(&c, nullptr), 0);
  c.errorCode = 0;
  // How a null argument is answered depends on the return type: a negative code, a null pointer,
  // or 0 from d4deleted, which reads as "not deleted". d4delete and expr4free have nothing
  // checked, so for them returning is the test.
  EXPECT_LT(d4close(nullptr), 0);
  EXPECT_LT(d4pack(nullptr), 0);
  EXPECT_EQ(d4deleted(nullptr), 0);
  d4delete(nullptr);
  EXPECT_LT(d4recCountDo2(nullptr, 0), 0);
  EXPECT_EQ(i4open(nullptr, nullptr), nullptr);
  EXPECT_LT(i4close(nullptr), 0);
  EXPECT_EQ(expr4parseLow(nullptr, "X", nullptr), nullptr);
  EXPECT_LT(expr4vary(nullptr, nullptr), 0);
  expr4free(nullptr);
  EXPECT_EQ(relate4init(nullptr), nullptr);
  EXPECT_LT(relate4sortSet(nullptr, "X"), 0);
  EXPECT_LT(relate4top(nullptr), 0);
  EXPECT_LT(relate4skip(nullptr, 1), 0);
  EXPECT_LT(relate4free(nullptr, 0), 0);
  // The code passed in comes back unchanged even without a context to keep it in.
  EXPECT_EQ(error4default(nullptr, -970, 60702), -970);

  // Raw files: 70 for a missing file and for a directory; bad positions refused.
  FILE4 f;
  EXPECT_EQ(file4open(&f, &c, (dir / "none.dbf").c_str(), 1), r4noOpen);
  // A raw file that cannot be opened is reported through the return value alone; the error code of
  // the context stays 0.
  EXPECT_EQ(c.errorCode, 0);
  EXPECT_EQ(file4open(&f, &c, dir.path().c_str(), 1), r4noOpen);
  EXPECT_LT(file4open(nullptr, &c, "x", 1), 0);
  EXPECT_LT(file4read(&f, 0, nullptr, 0), 0);  // not open
  cvtest::WriteFile(dir / "raw.bin", std::string(10, 'r'));
  ASSERT_EQ(file4open(&f, &c, (dir / "raw.bin").c_str(), 1), 0);
  char buf[32];
  // The file has 10 bytes, so asking for 32 returns 10. A start beyond the end returns 0 and is
  // not an error, whereas a negative position is.
  EXPECT_EQ(file4read(&f, 0, buf, 32), 10);  // short at the end of the file
  EXPECT_EQ(file4read(&f, 40, buf, 32), 0);
  EXPECT_LT(file4read(&f, -1, buf, 4), 0);
  EXPECT_LT(file4write(&f, -4, buf, 4), 0);
  EXPECT_EQ(file4lenLow(&f), 10);
  EXPECT_EQ(file4close(&f), 0);
  // The handle knows that it is closed, so a second close and a length query both give codes.
  EXPECT_LT(file4close(&f), 0);
  EXPECT_LT(file4lenLow(&f), 0);
  EXPECT_EQ(code4initUndo(&c), 0);
  EXPECT_LT(code4close(&c), 0);
}

}  // namespace

namespace {

// ---- tag lists the build refuses, each with its code, the old index kept

TEST(ReviewIndex, RefusedTagListsGiveTheirCodesAndKeepTheOldIndex) {
  cvtest::TempDir dir;
  std::unique_ptr<Table> t;
  // NAME is 200 wide so that one of it fits into a key and NAME+NAME, at 400, goes past the limit
  // of 240. SUBSTR(NAME,201) begins just behind the field and has no width.
  ASSERT_EQ(Table::Create(dir / "Q.dbf", 0x03, {{"NAME", 'C', 200}, {"N", 'N', 5}}, Options{}, &t), engine::kOk);
  for (const char* n : {"B", "A", "B"}) {
    std::string r = t->BlankRecord();
    t->PutField(&r, 0, n);
    ASSERT_EQ(t->Append(r), engine::kOk);
  }
  std::unique_ptr<engine::Index> ix;
  ASSERT_EQ(engine::Index::Create(t.get(), "", {{"OLD_T", "NAME", "", false}}, &ix), engine::kOk);
  // The index is closed before its file is read, and these bytes are the reference for all the
  // refusals that follow.
  ix.reset();
  const std::string before = cvtest::ReadFile(dir / "Q.cdx");
  struct Case {
    const char* what;
    std::vector<engine::TagDef> tags;
    int code;
  } cases[] = {
      {"empty list", {}, engine::kErrTagCount},
      {"name of 11 characters", {{"ELEVENCHARS", "NAME", "", false}}, engine::kErrTagName},
      {"empty name", {{"", "NAME", "", false}}, engine::kErrTagName},
      {"repeated name", {{"A_T", "NAME", "", false}, {"a_t", "N", "", false}}, engine::kErrTagName},
      {"key past 240 bytes", {{"LONG_T", "NAME+NAME", "", false}}, engine::kErrKeyLength},
      {"key of no width", {{"NONE_T", "SUBSTR(NAME,201)", "", false}}, engine::kErrKeyLength},
      {"FOR not logical", {{"F_T", "NAME", "N", false}}, engine::kErrExprType},
      {"FOR does not parse", {{"F_T", "NAME", "N >", false}}, engine::kErrExpr},
      {"unknown field", {{"U_T", "NOSUCH", "", false}}, engine::kErrFieldName},
      {"repeated key in a unique tag", {{"U_T", "NAME", "", true, true}}, engine::kUnique},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The build must fail with the old file unchanged byte for byte and no temporary file left.
    // The last case differs from the others in that its tags are valid: it fails on the data, as
    // records 1 and 3 both hold "B".
    EXPECT_EQ(engine::Index::Create(t.get(), "", k.tags, &ix), k.code);
    EXPECT_EQ(cvtest::ReadFile(dir / "Q.cdx"), before);
    EXPECT_FALSE(platform::DefaultEnv()->FileExists(dir / "Q.cdx.tmp"));
  }
  // A unique tag that keeps the first record of each key.
  ASSERT_EQ(engine::Index::Create(t.get(), "", {{"U_T", "NAME", "", true, false}}, &ix), engine::kOk);
  std::vector<uint32_t> order;
  ASSERT_EQ(ix->Walk("U_T", [&](uint32_t r, const std::string&) { order.push_back(r); }), engine::kOk);
  // The same tag with its last value false succeeds. "A" is record 2, "B" is record 1, and the
  // later "B" in record 3 is left out.
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 1}));
}

}  // namespace

namespace {

// Numeric and date tags walk in value order: negatives first, -0 with 0, an
// empty date before every real one.
TEST(ReviewIndex, NumericAndDateTagsWalkInValueOrder) {
  cvtest::TempDir dir;
  std::unique_ptr<Table> t;
  ASSERT_EQ(Table::Create(dir / "O.dbf", 0x03, {{"N", 'N', 8, 2}, {"D", 'D', 8}}, Options{}, &t), engine::kOk);
  struct Row {
    const char* n;
    const char* d;
  } rows[] = {{"5.00", "20240101"}, {"-0.00", ""}, {"-100.25", "19991231"}, {"0", "20000229"}, {"-0.01", "18991231"}};
  for (const auto& row : rows) {
    std::string r = t->BlankRecord();
    t->PutField(&r, 0, row.n);
    t->PutField(&r, 1, row.d);
    ASSERT_EQ(t->Append(r), engine::kOk);
  }
  std::unique_ptr<engine::Index> ix;
  // Both tags are built over the same rows, so each must sort the records independently of the
  // other.
  ASSERT_EQ(engine::Index::Create(t.get(), "", {{"N_T", "N", "", false}, {"D_T", "D", "", false}}, &ix), engine::kOk);
  std::vector<std::pair<uint32_t, std::string>> n, d;
  ASSERT_EQ(ix->Walk("N_T", [&](uint32_t r, const std::string& k) { n.emplace_back(r, k); }), engine::kOk);
  ASSERT_EQ(ix->Walk("D_T", [&](uint32_t r, const std::string& k) { d.emplace_back(r, k); }), engine::kOk);
  std::vector<uint32_t> nOrder, dOrder;
  for (auto& p : n) nOrder.push_back(p.first);
  for (auto& p : d) dOrder.push_back(p.first);
  // By value this is -100.25, -0.01, -0.00, 0 and 5.00.
  EXPECT_EQ(nOrder, (std::vector<uint32_t>{3, 5, 2, 4, 1}));  // -0 and 0 are one key: record order
  // The empty date of record 2 comes first, then 1899, 1999, 2000 and 2024.
  EXPECT_EQ(dOrder, (std::vector<uint32_t>{2, 5, 3, 4, 1}));
  // The size is asserted before the elements are read, so a short walk fails cleanly instead of
  // reading past the vector.
  ASSERT_EQ(d.size(), 5u);
  // Walk hands date keys over as eight characters of text, although the key bytes themselves are
  // an encoded day number.
  EXPECT_EQ(d[0].second, "        ");
  EXPECT_EQ(d[1].second, "18991231");
  ASSERT_EQ(n.size(), 5u);
  EXPECT_EQ(n[2].second, n[3].second);
}

}  // namespace

namespace {

// A blank record holds what another program reads as empty: blanks in text
// fields, zero bytes in binary ones (Visual FoxPro memo pointers and null
// flags included), so no field reads as a number or memo block of 0x20s.
TEST(ReviewVersions, BlankRecordIsEmptyInEveryFieldType) {
  cvtest::TempDir dir;
  for (uint8_t version : {0x03, 0xF5, 0x30}) {
    SCOPED_TRACE(int(version));
    bool vfp = version == 0x30;
    std::unique_ptr<Table> t;
    ASSERT_EQ(Table::Create(dir / ("B" + std::to_string(version) + ".dbf"), version,
                            {{"C", 'C', 3}, {"M", 'M', uint8_t(vfp ? 4 : 10)}, {"I", 'I', 4}, {"B", 'B', 8},
                             {"Y", 'Y', 8}, {"T", 'T', 8}, {"_NULLFLAGS", '0', 1}},
                            Options{}, &t),
              engine::kOk);
    std::string r = t->BlankRecord();
    std::string memo = vfp ? std::string(4, '\0') : std::string(10, ' ');
    // After the flag, C and the memo come I, B, Y, T and the null flags, 4 + 8 + 8 + 8 + 1 = 29
    // zero bytes. The whole record is 37 bytes for version 0x30 and 43 for the others.
    EXPECT_EQ(r, " " + std::string(3, ' ') + memo + std::string(4 + 8 + 8 + 8 + 1, '\0'));
    if (vfp) {
      uint32_t block = 12;
      // Three of the four bytes are given. If the last were filled with a blank, block 12 would
      // read as 0x2000000C, or 536870924.
      t->PutField(&r, 1, std::string(reinterpret_cast<char*>(&block), 3));  // short: zero-filled
      EXPECT_EQ(r.substr(4, 4), std::string("\x0c\0\0\0", 4));
    }
  }
}

}  // namespace
