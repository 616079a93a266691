// Tables (damaged headers, every version's layout), index rules and the
// production-index flag, pack with crashes between its steps and beside
// other writers, encryption of everything written, and the C interface:
// the engine's behaviours on small built tables.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "engine/cdx_key.h"
#include "engine/cdx_reader.h"
#include "engine/crypto.h"
#include "engine/errors.h"
#include "engine/expr.h"
#include "engine/index.h"
#include "engine/index_name.h"
#include "engine/inspect.h"
#include "engine/pack.h"
#include "engine/relation.h"
#include "engine/sorter.h"
#include "engine/xbase.h"
#include "engine_test_util.h"
#include "fault_env.h"
#include "platform/os/path.h"

namespace {

using engine::Options;
using engine::Table;
using Order = std::vector<std::pair<uint32_t, std::string>>;

const std::vector<engine::FieldSpec> kClientFields = {
    {"FILENAME", 'C', 12}, {"SSN", 'C', 9}, {"AMOUNT", 'N', 10, 2}, {"FILED", 'D', 8},
    {"ACTIVE", 'L', 1},    {"NOTES", 'M', 10}};

std::unique_ptr<Table> MakeClients(const std::string& path, int n, const Options& o = Options{}) {
  std::unique_ptr<Table> t;
  EXPECT_EQ(Table::Create(path, 0x03, kClientFields, o, &t), engine::kOk);
  if (!t) return t;
  for (int i = 1; i <= n; ++i) {
    std::string r = t->BlankRecord();
    char buf[32];
    std::snprintf(buf, sizeof buf, "TX%06d", (i * 7919) % n);
    t->PutField(&r, 0, buf);
    std::snprintf(buf, sizeof buf, "9%08d", i);
    t->PutField(&r, 1, buf);
    std::snprintf(buf, sizeof buf, "%.2f", (i % 50) * 10.5 - 200);
    t->PutField(&r, 2, buf);
    std::snprintf(buf, sizeof buf, "2019%02d%02d", 1 + i % 12, 1 + i % 28);
    t->PutField(&r, 3, buf);
    t->PutField(&r, 4, i % 2 ? "T" : "F");
    std::snprintf(buf, sizeof buf, "%10d", i);
    t->PutField(&r, 5, buf);
    EXPECT_EQ(t->Append(r), engine::kOk);
  }
  return t;
}

Order Walk(engine::Index* ix, const std::string& tag) {
  Order out;
  EXPECT_EQ(ix->Walk(tag, [&](uint32_t r, const std::string& k) { out.emplace_back(r, k); }), engine::kOk);
  return out;
}

// ---- damaged headers

std::string ValidTableBytes() {
  std::vector<uint8_t> h;
  EXPECT_EQ(engine::BuildTableHeader(0x03, {{"NAME", 'C', 10}, {"N", 'N', 5}}, nullptr, &h), engine::kOk);
  h[4] = 2;  // two records
  std::string s(h.begin(), h.end());
  s += " ALICE         1";
  s += " BOB           2";
  s += '\x1a';
  return s;
}

uint16_t U16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }
uint32_t U32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}

// A plain table of two C/N fields and two records, built byte by byte.
std::string TwoRecordTable(bool terminator = true) {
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
  h[8] = char(h.size() & 0xFF);
  h[9] = char(h.size() >> 8);
  h[10] = 16;
  h += " ALICE         1";
  h += " BOB           2";
  h += '\x1A';
  return h;
}

TEST(EngineTable, DamagedHeadersGiveClearCodes) {
  struct Case {
    const char* what;
    std::function<void(std::string*)> damage;
    int code;
  } cases[] = {
      {"shorter than a header", [](std::string* s) { s->resize(20); }, engine::kErrHeader},
      {"unknown version", [](std::string* s) { (*s)[0] = 0x7f; }, engine::kErrHeader},
      {"header length past the end", [](std::string* s) { (*s)[8] = char(0xff); (*s)[9] = char(0xff); }, engine::kErrHeader},
      {"record length 0", [](std::string* s) { (*s)[10] = 0; (*s)[11] = 0; }, engine::kErrRecordLength},
      {"field past the record", [](std::string* s) { (*s)[10] = 8; }, engine::kErrFieldDesc},
      {"record count past the end", [](std::string* s) { (*s)[4] = 100; }, engine::kErrHeader},
      {"field of length 0", [](std::string* s) { (*s)[32 + 16] = 0; }, engine::kErrFieldDesc},
      {"unknown field type", [](std::string* s) { (*s)[32 + 11] = 'Z'; }, engine::kErrFieldDesc},
      {"no field descriptors", [](std::string* s) { (*s)[32] = 0x0D; }, engine::kErrFieldDesc},
      {"encrypted without crypto block", [](std::string* s) { (*s)[15] = 1; }, engine::kErrHeader},
  };
  cvtest::TempDir dir;
  ENGINE4 c{};
  ASSERT_EQ(code4initLow(&c, nullptr, ENGINE4_VERSION, sizeof c, 0), 0);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::string bytes = ValidTableBytes();
    k.damage(&bytes);
    cvtest::WriteFile(dir / "T.DBF", bytes);
    std::unique_ptr<Table> t;
    EXPECT_EQ(Table::Open(dir / "T.DBF", Options{}, &t), k.code);
    c.errorCode = 0;
    EXPECT_EQ(d4open(&c, (dir / "T.DBF").c_str()), nullptr);
    EXPECT_EQ(c.errorCode, k.code);
  }
  std::unique_ptr<Table> t;
  cvtest::WriteFile(dir / "T.DBF", ValidTableBytes());
  ASSERT_EQ(Table::Open(dir / "T.DBF", Options{}, &t), engine::kOk);
  EXPECT_EQ(t->recordCount(), 2u);
  code4initUndo(&c);
}

TEST(EngineTable, DamageBeyondTheBasicCasesGivesCodes) {
  struct Case {
    const char* what;
    std::function<std::string()> bytes;
    int code;
  } cases[] = {
      {"no 0x0D after the descriptors", [] { return TwoRecordTable(false); }, engine::kErrFieldDesc},
      {"header length one byte past the end",
       [] {
         std::string s = TwoRecordTable();
         uint16_t n = uint16_t(s.size() + 1);
         s[8] = char(n & 0xFF);
         s[9] = char(n >> 8);
         return s;
       },
       engine::kErrHeader},
      {"header length shorter than one descriptor",
       [] {
         std::string s = TwoRecordTable();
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
    std::string b = k.bytes();
    engine::TableHeader hd;
    std::vector<engine::Field> fs;
    // The raw check on exactly the bytes there are never reads past them.
    std::vector<uint8_t> raw(b.begin(), b.begin() + std::min<size_t>(b.size(), U16(b, 8)));
    EXPECT_NE(Table::ValidateHeader(raw.data(), raw.size(), b.size(), &hd, &fs), engine::kOk);
  }
  cvtest::WriteFile(dir / "H.dbf", TwoRecordTable());
  std::unique_ptr<Table> t;
  ASSERT_EQ(Table::Open(dir / "H.dbf", Options{}, &t), engine::kOk);
  ASSERT_EQ(t->Go(2), engine::kOk);
  EXPECT_EQ(t->FieldText(0), "BOB       ");
}

// ---- versions and field types

TEST(EngineTable, EveryVersionAndFieldTypeRoundTrips) {
  cvtest::TempDir dir;
  for (uint8_t version : {0x03, 0x83, 0xF5, 0x30, 0x31}) {
    SCOPED_TRACE(int(version));
    std::vector<engine::FieldSpec> fs = {{"C", 'C', 5}, {"N", 'N', 6, 2}, {"F", 'F', 8, 3}, {"D", 'D', 8},
                                         {"L", 'L', 1}, {"M", 'M', 10},   {"G", 'G', 10},   {"P", 'P', 10},
                                         {"I", 'I', 4}, {"B", 'B', 8},    {"Y", 'Y', 8},    {"T", 'T', 8}};
    std::string path = dir / ("V" + std::to_string(version) + ".dbf");
    std::unique_ptr<Table> t;
    ASSERT_EQ(Table::Create(path, version, fs, Options{}, &t), engine::kOk);
    std::string r = t->BlankRecord();
    t->PutField(&r, 0, "abc");
    t->PutField(&r, 1, "-12.50");
    t->PutField(&r, 2, "3.125");
    t->PutField(&r, 3, "20240229");
    t->PutField(&r, 4, "y");
    t->PutField(&r, 5, "        42");
    int32_t i = -7;
    t->PutField(&r, 8, std::string(reinterpret_cast<char*>(&i), 4));
    double b = 2.5;
    t->PutField(&r, 9, std::string(reinterpret_cast<char*>(&b), 8));
    int64_t y = 123456;  // 12.3456
    t->PutField(&r, 10, std::string(reinterpret_cast<char*>(&y), 8));
    int32_t dt[2] = {engine::cdx::JulianDay(2020, 1, 2), 0};
    t->PutField(&r, 11, std::string(reinterpret_cast<char*>(dt), 8));
    ASSERT_EQ(t->Append(r), engine::kOk);
    ASSERT_EQ(t->Close(), engine::kOk);

    ASSERT_EQ(Table::Open(path, Options{}, &t), engine::kOk);
    EXPECT_EQ(t->header().version, version);
    ASSERT_EQ(t->fields().size(), fs.size());
    ASSERT_EQ(t->Go(1), engine::kOk);
    struct { const char* expr; const char* text; } checks[] = {
        {"C", "abc  "}, {"N", "-12.50"}, {"F", "   3.125"}, {"DTOS(D)", "20240229"}, {"L", "T"},
        {"M", "        42"}, {"STR(I,3)", " -7"}, {"STR(B,5,1)", "  2.5"}, {"STR(Y,8,4)", " 12.3456"},
        {"DTOS(T)", "20200102"}, {"D + 1 > D", "T"}};
    for (const auto& k : checks) {
      std::unique_ptr<engine::Expr> e;
      ASSERT_EQ(engine::Expr::Parse(*t, k.expr, &e), engine::kOk) << k.expr;
      std::string text;
      ASSERT_EQ(e->Text(*t, &text), engine::kOk);
      EXPECT_EQ(text, k.text) << k.expr;
    }
  }
}

TEST(EngineTable, LayoutOfEachVersionAsTheFormatDescribesIt) {
  cvtest::TempDir dir;
  for (uint8_t version : {0x03, 0x83, 0xF5, 0x30, 0x31}) {
    SCOPED_TRACE(int(version));
    bool vfp = version == 0x30 || version == 0x31;
    // Memo pointers: 10 characters of text in dBASE/FoxPro 2.x, 4 bytes binary in Visual FoxPro.
    std::vector<engine::FieldSpec> fs = {{"NAME", 'C', 7}, {"AMT", 'N', 8, 2}, {"MEMO", 'M', uint8_t(vfp ? 4 : 10)},
                                         {"CNT", 'I', 4},  {"WHEN", 'T', 8},   {"PRICE", 'Y', 8}};
    std::string path = dir / ("L" + std::to_string(version) + ".dbf");
    {
      std::unique_ptr<Table> t;
      ASSERT_EQ(Table::Create(path, version, fs, Options{}, &t), engine::kOk);
      std::string r = t->BlankRecord();
      t->PutField(&r, 0, "SMITH");
      t->PutField(&r, 1, "-1.25");
      if (vfp) {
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
    size_t headerLength = U16(b, 8), recordLength = U16(b, 10);
    EXPECT_EQ(uint8_t(b[0]), version);
    EXPECT_EQ(U32(b, 4), 1u);
    EXPECT_EQ(uint8_t(b[32 + 32 * fs.size()]), 0x0D);
    EXPECT_EQ(headerLength, 32 + 32 * fs.size() + 1 + (vfp ? 263 : 0));
    EXPECT_EQ(recordLength, 1u + 7 + 8 + (vfp ? 4 : 10) + 4 + 8 + 8);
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
    EXPECT_EQ(rec.substr(0, 8), " SMITH  ");
    EXPECT_EQ(rec.substr(8, 8), "   -1.25");
    EXPECT_EQ(uint8_t(b[headerLength + recordLength]), 0x1A);
    EXPECT_EQ(b.size(), headerLength + recordLength + 1);

    std::unique_ptr<Table> t;
    ASSERT_EQ(Table::Open(path, Options{}, &t), engine::kOk);
    ASSERT_EQ(t->Go(1), engine::kOk);
    std::unique_ptr<engine::Expr> e;
    ASSERT_EQ(engine::Expr::Parse(*t, "STR(CNT,4)+STR(AMT,6,1)+DTOS(WHEN)+STR(PRICE,4,1)", &e), engine::kOk);
    std::string text;
    ASSERT_EQ(e->Text(*t, &text), engine::kOk);
    EXPECT_EQ(text, "  -3  -1.3         0.0");
  }
}

// A Visual FoxPro table whose descriptors carry their offsets, as written by
// another program, reads each field at its place.
TEST(EngineTable, VisualFoxProTableFromAnotherProgram) {
  std::string h(32, '\0');
  h[0] = 0x30;
  h[4] = 1;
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


// A blank record holds what another program reads as empty: blanks in text
// fields, zero bytes in binary ones (Visual FoxPro memo pointers and null
// flags included), so no field reads as a number or memo block of 0x20s.
TEST(EngineTable, BlankRecordIsEmptyInEveryFieldType) {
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
    EXPECT_EQ(r, " " + std::string(3, ' ') + memo + std::string(4 + 8 + 8 + 8 + 1, '\0'));
    if (vfp) {
      uint32_t block = 12;
      t->PutField(&r, 1, std::string(reinterpret_cast<char*>(&block), 3));  // short: zero-filled
      EXPECT_EQ(r.substr(4, 4), std::string("\x0c\0\0\0", 4));
    }
  }
}

// ---- expressions

TEST(EngineExpr, FunctionsOperatorsAndWidths) {
  cvtest::TempDir dir;
  auto t = MakeClients(dir / "C.dbf", 3);
  ASSERT_EQ(t->Go(2), engine::kOk);
  ASSERT_EQ(t->Delete(), engine::kOk);
  struct Case {
    const char* expr;
    char type;
    int width;
    const char* text;
  } cases[] = {
      {"FILENAME", 'C', 12, "TX000001    "},
      {"filename+ssn", 'C', 21, "TX000001    900000002"},
      {"FILENAME+STR(AMOUNT,9,0)", 'C', 21, "TX000001         -179"},
      {"STR(AMOUNT,5,0)+'x'", 'C', 6, " -179x"},
      {"STR(AMOUNT*1000,3)", 'C', 3, "***"},
      {"DELETED()", 'L', 1, "T"},
      {"dele()", 'L', 1, "T"},
      {".NOT. DELETED()", 'L', 1, "F"},
      {"!DELETED() .OR. ACTIVE", 'L', 1, "F"},
      {"UPPER(LOWER(FILENAME))", 'C', 12, "TX000001    "},
      {"SUBSTR(FILENAME,3,4)", 'C', 4, "0000"},
      {"SUBS(FILENAME,3)", 'C', 10, "000001    "},
      {"LEFT(SSN,3)+RIGHT(SSN,2)", 'C', 5, "90002"},
      {"TRIM(FILENAME)+'|'", 'C', 13, "TX000001|    "},
      {"ALLTRIM('  a  ')", 'C', 5, "a    "},
      {"FILENAME - 'X'", 'C', 13, "TX000001X    "},
      {"DTOS(FILED)", 'C', 8, "20190303"},
      {"DTOC(FILED)", 'C', 10, "03/03/2019"},
      {"IIF(ACTIVE, 'yes', 'no ')", 'C', 3, "no "},
      {"VAL(SSN) > 900000001", 'L', 1, "T"},
      {"'TX' $ FILENAME", 'L', 1, "T"},
      {"FILENAME = 'TX'", 'L', 1, "T"},
      {"FILENAME == 'TX'", 'L', 1, "F"},
      {"AMOUNT >= -179 .AND. AMOUNT < 0", 'L', 1, "T"},
      {"RECNO()", 'N', 10, "         2"},
      {"AMOUNT", 'N', 10, "   -179.00"},
      {"FILED", 'D', 8, "20190303"},
  };
  for (const auto& k : cases) {
    std::unique_ptr<engine::Expr> e;
    ASSERT_EQ(engine::Expr::Parse(*t, k.expr, &e), engine::kOk) << k.expr;
    EXPECT_EQ(char(e->type()), k.type) << k.expr;
    EXPECT_EQ(e->width(), k.width) << k.expr;
    std::string text;
    ASSERT_EQ(e->Text(*t, &text), engine::kOk) << k.expr;
    EXPECT_EQ(text, k.text) << k.expr;
  }
  struct Bad {
    const char* expr;
    int code;
  } bad[] = {{"FILENAME +", engine::kErrExpr},      {"NOSUCH", engine::kErrFieldName},
             {"STR(FILENAME)", engine::kErrExprType}, {"FILENAME + AMOUNT", engine::kErrExprType},
             {"DEL()", engine::kErrExpr},            {"UPPER(FILENAME", engine::kErrExpr},
             {"'open", engine::kErrExpr},            {"", engine::kErrExpr},
             {".NOT. FILENAME", engine::kErrExprType}, {"STR(AMOUNT, AMOUNT)", engine::kErrExprType}};
  for (const auto& b : bad) {
    std::unique_ptr<engine::Expr> e;
    EXPECT_EQ(engine::Expr::Parse(*t, b.expr, &e), b.code) << b.expr;
  }
}

// ---- index rules

TEST(EngineIndex, UniqueAndForRules) {
  cvtest::TempDir dir;
  auto t = MakeClients(dir / "U.dbf", 6);
  // Records 1 and 4 share a key once 4's is made equal to 1's.
  ASSERT_EQ(t->Go(1), engine::kOk);
  std::string key1 = t->FieldText(0);
  ASSERT_EQ(t->Go(3), engine::kOk);
  ASSERT_EQ(t->Delete(), engine::kOk);
  std::unique_ptr<engine::Index> ix;
  std::vector<engine::TagDef> tags = {{"ALL_T", "FILENAME", "", false},
                                      {"LIVE_T", "FILENAME", ".NOT. DELETED()", false},
                                      {"UNIQ_T", "FILENAME", "", true, true}};
  ASSERT_EQ(engine::Index::Create(t.get(), "", tags, &ix), engine::kOk);
  EXPECT_EQ(Walk(ix.get(), "ALL_T").size(), 6u);
  Order live = Walk(ix.get(), "LIVE_T");
  EXPECT_EQ(live.size(), 5u);
  for (const auto& p : live) EXPECT_NE(p.first, 3u);
  ix->Close();

  // A repeated key refuses the build with 20 and leaves the old index whole.
  std::string before = cvtest::ReadFile(t->ProductionIndexPath());
  std::string r = t->BlankRecord();
  t->PutField(&r, 0, key1);
  ASSERT_EQ(t->Append(r), engine::kOk);
  EXPECT_EQ(engine::Index::Create(t.get(), "", tags, &ix), engine::kUnique);
  EXPECT_EQ(cvtest::ReadFile(t->ProductionIndexPath()), before);
  EXPECT_TRUE(enginetest::Temporaries(dir.path()).empty());

  // Keeping the first instead: one key, the lower record number.
  tags[2].refuseRepeats = false;
  ASSERT_EQ(engine::Index::Create(t.get(), "", tags, &ix), engine::kOk);
  Order u = Walk(ix.get(), "UNIQ_T");
  EXPECT_EQ(u.size(), 6u);
  int seen = 0;
  for (const auto& p : u)
    if (p.second == key1) {
      ++seen;
      EXPECT_EQ(p.first, 1u);
    }
  EXPECT_EQ(seen, 1);
}

TEST(EngineIndex, ExternalMergeSortGivesTheSameIndex) {
  cvtest::TempDir dir;
  auto t = MakeClients(dir / "S.dbf", 20000);
  std::vector<engine::TagDef> tags = {{"SSN_T", "SSN+FILENAME", "", false}, {"AMT_T", "AMOUNT", "", false},
                                      {"DATE_T", "FILED", ".NOT. DELETED()", false}};
  std::unique_ptr<engine::Index> ix;
  ASSERT_EQ(engine::Index::Create(t.get(), dir / "mem.cdx", tags, &ix), engine::kOk);
  Order a1 = Walk(ix.get(), "SSN_T"), a2 = Walk(ix.get(), "AMT_T"), a3 = Walk(ix.get(), "DATE_T");
  ix->Close();
  t->Close();
  Options small;
  small.sortMemoryLimit = 64 * 1024;
  small.tempDirectory = dir.path();
  ASSERT_EQ(Table::Open(dir / "S.dbf", small, &t), engine::kOk);
  ASSERT_EQ(engine::Index::Create(t.get(), dir / "ext.cdx", tags, &ix), engine::kOk);
  EXPECT_EQ(Walk(ix.get(), "SSN_T"), a1);
  EXPECT_EQ(Walk(ix.get(), "AMT_T"), a2);
  EXPECT_EQ(Walk(ix.get(), "DATE_T"), a3);
  for (size_t i = 1; i < a2.size(); ++i) EXPECT_LE(std::stod(a2[i - 1].second), std::stod(a2[i].second));
  // The runs went and took their keys with them.
  std::vector<platform::DirEntry> entries;
  platform::DefaultEnv()->ListDirectory(dir.path(), &entries);
  for (const auto& e : entries) EXPECT_EQ(e.name.find("cvxsort"), std::string::npos) << e.name;

  engine::KeySorter s(4, 64 * 1024, dir.path());
  for (uint32_t i = 0; i < 50000; ++i) {
    uint32_t k = (i * 2654435761u) % 1000;
    uint8_t b[4] = {uint8_t(k >> 24), uint8_t(k >> 16), uint8_t(k >> 8), uint8_t(k)};
    ASSERT_EQ(s.Add(b, i + 1), engine::kOk);
  }
  EXPECT_GT(s.runsSpilled(), 1u);
}

// ---- the production-index flag

TEST(EngineIndex, ProductionFlagSetByABuildWithoutPathAndKeptByPack) {
  cvtest::TempDir dir;
  {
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
  c.autoOpen = 0;
  TAG4DESC tags[] = {{"NAME_T", "NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  TABLE4* t = d4open(&c, (dir / "P.dbf").c_str());
  ASSERT_NE(t, nullptr);
  // An index under a path of its own is not the production index.
  ASSERT_NE(i4create(t, (dir / "OTHER.cdx").c_str(), tags), nullptr);
  ASSERT_EQ(d4close(t), 0);
  EXPECT_EQ(uint8_t(cvtest::ReadFile(dir / "P.dbf")[28]) & 1, 0);

  t = d4open(&c, (dir / "P.dbf").c_str());
  ASSERT_NE(t, nullptr);
  ASSERT_NE(i4create(t, nullptr, tags), nullptr);
  EXPECT_EQ(uint8_t(cvtest::ReadFile(dir / "P.dbf")[28]) & 1, 1);
  EXPECT_TRUE(platform::DefaultEnv()->FileExists(dir / "P.cdx"));
  ASSERT_EQ(d4close(t), 0);

  t = d4open(&c, (dir / "P.dbf").c_str());
  ASSERT_NE(t, nullptr);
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
  ASSERT_EQ(engine::IndexOf(i)->Walk("NAME_T", [&](uint32_t r, const std::string&) { order.push_back(r); }),
            engine::kOk);
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 2}));  // B then C, renumbered
  code4close(&c);
  code4initUndo(&c);
}

// The production index's name is the table's base name and ".cdx", whatever
// the table's extension (or none): the build names it so, a pack rebuilds it
// there, and the name the maintenance takes (ProductionIndexPathOf) is the same.
TEST(EngineIndex, TheProductionIndexTakesTheBaseNameWhateverTheExtension) {
  const struct {
    const char* table;
    const char* index;
  } cases[] = {
      {"P.dbf", "P.cdx"}, {"P.DBF", "P.CDX"}, {"clients", "clients.cdx"}, {"C18.TXT", "C18.CDX"},
      {"v1.2.dat", "v1.2.cdx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    cvtest::TempDir dir;
    auto t = MakeClients(dir / c.table, 5);
    ASSERT_TRUE(t);
    // By file name: the directory is written in the system's own way.
    EXPECT_EQ(platform::FileNamePart(engine::ProductionIndexPathOf(dir / c.table)), c.index);
    EXPECT_EQ(platform::FileNamePart(t->ProductionIndexPath()), c.index);
    std::unique_ptr<engine::Index> ix;
    ASSERT_EQ(engine::Index::Create(t.get(), "", {{"SSN_T", "SSN", "", false}}, &ix).code(), engine::kOk);
    EXPECT_EQ(platform::FileNamePart(ix->path()), c.index);
    ASSERT_EQ(t->Go(2), engine::kOk);
    ASSERT_EQ(t->Delete(), engine::kOk);
    ASSERT_EQ(engine::PackTable(t.get(), ix.get()).code(), engine::kOk);
    uint64_t keys = 0;
    ASSERT_EQ(ix->CountKeys("SSN_T", &keys).code(), engine::kOk);
    EXPECT_EQ(keys, 4u);
    ASSERT_EQ(ix->Close().code(), engine::kOk);
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::DefaultEnv()->ListDirectory(dir.path(), &entries).ok());
    std::set<std::string> names;
    for (const platform::DirEntry& e : entries) names.insert(e.name);
    EXPECT_EQ(names, (std::set<std::string>{c.table, c.index}));
  }
}


// ---- tag lists the build refuses, each with its code, the old index kept

TEST(EngineIndex, RefusedTagListsGiveTheirCodesAndKeepTheOldIndex) {
  cvtest::TempDir dir;
  std::unique_ptr<Table> t;
  ASSERT_EQ(Table::Create(dir / "Q.dbf", 0x03, {{"NAME", 'C', 200}, {"N", 'N', 5}}, Options{}, &t), engine::kOk);
  for (const char* n : {"B", "A", "B"}) {
    std::string r = t->BlankRecord();
    t->PutField(&r, 0, n);
    ASSERT_EQ(t->Append(r), engine::kOk);
  }
  std::unique_ptr<engine::Index> ix;
  ASSERT_EQ(engine::Index::Create(t.get(), "", {{"OLD_T", "NAME", "", false}}, &ix), engine::kOk);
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
    EXPECT_EQ(engine::Index::Create(t.get(), "", k.tags, &ix), k.code);
    EXPECT_EQ(cvtest::ReadFile(dir / "Q.cdx"), before);
    EXPECT_TRUE(enginetest::Temporaries(dir.path()).empty());
  }
  // A unique tag that keeps the first record of each key.
  ASSERT_EQ(engine::Index::Create(t.get(), "", {{"U_T", "NAME", "", true, false}}, &ix), engine::kOk);
  std::vector<uint32_t> order;
  ASSERT_EQ(ix->Walk("U_T", [&](uint32_t r, const std::string&) { order.push_back(r); }), engine::kOk);
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 1}));
}


// Numeric and date tags walk in value order: negatives first, -0 with 0, an
// empty date before every real one.
TEST(EngineIndex, NumericAndDateTagsWalkInValueOrder) {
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
  ASSERT_EQ(engine::Index::Create(t.get(), "", {{"N_T", "N", "", false}, {"D_T", "D", "", false}}, &ix), engine::kOk);
  std::vector<std::pair<uint32_t, std::string>> n, d;
  ASSERT_EQ(ix->Walk("N_T", [&](uint32_t r, const std::string& k) { n.emplace_back(r, k); }), engine::kOk);
  ASSERT_EQ(ix->Walk("D_T", [&](uint32_t r, const std::string& k) { d.emplace_back(r, k); }), engine::kOk);
  std::vector<uint32_t> nOrder, dOrder;
  for (auto& p : n) nOrder.push_back(p.first);
  for (auto& p : d) dOrder.push_back(p.first);
  EXPECT_EQ(nOrder, (std::vector<uint32_t>{3, 5, 2, 4, 1}));  // -0 and 0 are one key: record order
  EXPECT_EQ(dOrder, (std::vector<uint32_t>{2, 5, 3, 4, 1}));
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(d[0].second, "        ");
  EXPECT_EQ(d[1].second, "18991231");
  ASSERT_EQ(n.size(), 5u);
  EXPECT_EQ(n[2].second, n[3].second);
}

// Two leaves linked to each other past the one between them: the walk along
// the chain ends without a fault and with keys missing; the structural check of
// every tree names the page. An index the engine wrote passes it.
TEST(EngineIndex, TheStructuralCheckFindsALeafChainThatSkipsKeys) {
  cvtest::TempDir dir;
  auto t = MakeClients(dir / "C.dbf", 2000);
  std::unique_ptr<engine::Index> ix;
  ASSERT_EQ(engine::Index::Create(t.get(), "", {{"SSN_T", "SSN", "", false}, {"FILE_T", "FILENAME", "", false}}, &ix)
                .code(),
            engine::kOk);
  EXPECT_EQ(ix->CheckTrees().code(), engine::kOk);
  ASSERT_EQ(ix->Close().code(), engine::kOk);

  // The first three leaves of SSN_T, along the chain.
  const std::string path = t->ProductionIndexPath();
  std::vector<uint32_t> leaves;
  {
    std::unique_ptr<platform::File> f;
    ASSERT_TRUE(platform::DefaultEnv()->OpenFile(path, platform::kOpenRead, &f).ok());
    std::unique_ptr<engine::cdx::Reader> r;
    ASSERT_EQ(engine::cdx::Reader::Open(f.get(), &r).code(), engine::kOk);
    const engine::cdx::TagInfo* tag = r->FindTag("SSN_T");
    ASSERT_NE(tag, nullptr);
    engine::cdx::Page p;
    uint32_t page = tag->header.root;
    ASSERT_EQ(r->ReadPage(page, tag->keyLength(), ' ', &p).code(), engine::kOk);
    while (!p.leaf) {
      page = p.children[0];
      ASSERT_EQ(r->ReadPage(page, tag->keyLength(), ' ', &p).code(), engine::kOk);
    }
    for (int i = 0; i < 3 && page != engine::cdx::kNoPage; ++i) {
      leaves.push_back(page);
      ASSERT_EQ(r->ReadPage(page, tag->keyLength(), ' ', &p).code(), engine::kOk);
      page = p.node.right;
    }
  }
  ASSERT_EQ(leaves.size(), 3u) << "too few leaves to skip one";
  std::string bytes = cvtest::ReadFile(path);
  // Both links of the pair agree, so a walk sees nothing wrong.
  for (int i = 0; i < 4; ++i) {
    bytes[size_t(leaves[0] + 8 + i)] = char(leaves[2] >> (8 * i));
    bytes[size_t(leaves[2] + 4 + i)] = char(leaves[0] >> (8 * i));
  }
  cvtest::WriteFile(path, bytes);

  ASSERT_EQ(engine::Index::Open(t.get(), "", &ix).code(), engine::kOk);
  EXPECT_LT(Walk(ix.get(), "SSN_T").size(), 2000u);
  const engine::Status checked = ix->CheckTrees();
  EXPECT_EQ(checked.code(), engine::kErrIndex);
  EXPECT_NE(checked.message().find("tag SSN_T: page " + std::to_string(leaves[0])), std::string::npos)
      << checked.message();
  ix->Close();
}

TEST(EngineRelation, SortedWalkVisitsEveryRecordInKeyOrder) {
  cvtest::TempDir dir;
  auto t = MakeClients(dir / "R.dbf", 50);
  ASSERT_EQ(t->Go(5), engine::kOk);
  ASSERT_EQ(t->Delete(), engine::kOk);
  engine::Relation r(t.get());
  ASSERT_EQ(r.SetSort("FILENAME"), engine::kOk);
  std::vector<std::string> keys;
  std::set<uint32_t> recs;
  for (engine::Status rc = r.Top(); rc == 0; rc = r.Skip(1)) {
    keys.push_back(t->FieldText(0));
    recs.insert(t->recNo());
  }
  EXPECT_EQ(recs.size(), 50u);  // deleted records too
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(r.SetSort("NOPE"), engine::kErrFieldName);
}

// ---- pack

// An Env that passes everything to the real one but fails chosen renames,
// standing for a crash at that step: nothing after it happens.
// From the failRename-th rename on, every open, removal and rename fails, as
// if the process had died there.
class CrashEnv : public cvtest::FaultEnv {
 public:
  explicit CrashEnv(int failRename) : FaultEnv(platform::SystemEnv()) {
    SetCallHook([this, failRename](cvtest::FileOp op, const std::string&, unsigned) {
      using cvtest::FileOp;
      if (op == FileOp::kRename && ++renames_ == failRename) crashed_ = true;
      const bool cut = crashed_ && (op == FileOp::kOpen || op == FileOp::kRemove || op == FileOp::kRename);
      return cut ? platform::Status::Error(platform::Status::kIoError, 0, "crashed") : platform::Status::Ok();
    });
  }

 private:
  int renames_ = 0;
  bool crashed_ = false;
};

struct PackResult {
  uint32_t count;
  Order walk;
};

PackResult ReadBack(const std::string& path) {
  std::unique_ptr<Table> t;
  EXPECT_EQ(Table::Open(path, Options{}, &t), engine::kOk);
  if (!t) return {};
  std::unique_ptr<engine::Index> ix;
  EXPECT_EQ(engine::Index::Open(t.get(), "", &ix), engine::kOk);
  PackResult r{t->recordCount(), ix ? Walk(ix.get(), "SSN_T") : Order{}};
  // The index agrees with the table it sits beside.
  for (const auto& p : r.walk) {
    EXPECT_EQ(t->Go(p.first), engine::kOk);
    EXPECT_EQ(t->FieldText(1), p.second);
  }
  return r;
}

TEST(EnginePack, RemovesDeletedKeepsMemoPointersAndRebuildsTheIndex) {
  cvtest::TempDir dir;
  auto t = MakeClients(dir / "P.dbf", 30);
  std::unique_ptr<engine::Index> ix;
  ASSERT_EQ(engine::Index::Create(t.get(), "", {{"SSN_T", "SSN", "", false}}, &ix), engine::kOk);
  std::vector<std::string> memo;
  for (uint32_t r = 1; r <= 30; ++r) {
    ASSERT_EQ(t->Go(r), engine::kOk);
    if (r % 3 == 0) ASSERT_EQ(t->Delete(), engine::kOk);
    else memo.push_back(t->FieldText(5));
  }
  ASSERT_EQ(engine::PackTable(t.get(), ix.get()), engine::kOk);
  EXPECT_EQ(t->recordCount(), 20u);
  for (uint32_t r = 1; r <= 20; ++r) {
    ASSERT_EQ(t->Go(r), engine::kOk);
    EXPECT_FALSE(t->deleted());
    EXPECT_EQ(t->FieldText(5), memo[r - 1]);
  }
  EXPECT_EQ(Walk(ix.get(), "SSN_T").size(), 20u);
  ix->Close();
  t->Close();
  uint64_t size = 0;
  platform::DefaultEnv()->GetFileSize(dir / "P.dbf", &size);
  EXPECT_EQ(size, t->header().headerLength + 20ull * t->recordLength() + 1);
  EXPECT_EQ(ReadBack(dir / "P.dbf").walk.size(), 20u);
}

TEST(EnginePack, ACrashBetweenStepsLeavesOldOrNewWhole) {
  cvtest::FakeClock clock;  // the index's rename is tried again after the commit
  for (int failAt : {1, 2}) {
    SCOPED_TRACE(failAt);
    cvtest::TempDir dir;
    {
      // Before the table: the files the pack opens through it go first.
      CrashEnv crash(failAt);
      auto t = MakeClients(dir / "K.dbf", 40);
      std::unique_ptr<engine::Index> ix;
      ASSERT_EQ(engine::Index::Create(t.get(), "", {{"SSN_T", "SSN", "", false}}, &ix), engine::kOk);
      for (uint32_t r = 1; r <= 40; r += 4) {
        ASSERT_EQ(t->Go(r), engine::kOk);
        ASSERT_EQ(t->Delete(), engine::kOk);
      }
      platform::SetDefaultEnv(&crash);
      EXPECT_NE(engine::PackTable(t.get(), ix.get()), engine::kOk);
      platform::SetDefaultEnv(nullptr);
    }
    // Failing the first rename (the table's) keeps the old pair; failing the
    // second (the index's) leaves the new table, whose index the open puts in.
    PackResult r = ReadBack(dir / "K.dbf");
    EXPECT_EQ(r.count, failAt == 1 ? 40u : 30u);
    EXPECT_EQ(r.walk.size(), r.count);
    EXPECT_TRUE(enginetest::Temporaries(dir.path()).empty());
  }
}

// A table of 40 records, every fourth deleted, with an index on SSN, and
// what its index holds before it is packed.
struct Packable {
  std::unique_ptr<Table> table;
  std::unique_ptr<engine::Index> index;
  std::string oldIndex;
};

Packable MakePackable(const std::string& path, const Options& o = Options{}) {
  Packable p;
  p.table = MakeClients(path, 40, o);
  EXPECT_EQ(engine::Index::Create(p.table.get(), "", {{"SSN_T", "SSN", "", false}}, &p.index), engine::kOk);
  for (uint32_t r = 1; r <= 40; r += 4) {
    EXPECT_EQ(p.table->Go(r), engine::kOk);
    EXPECT_EQ(p.table->Delete(), engine::kOk);
  }
  EXPECT_EQ(p.table->Flush(), engine::kOk);
  if (p.index) p.oldIndex = cvtest::ReadFile(p.index->path());
  return p;
}

// After the commit the index's rename fails: once (tried again, it goes
// through), or always, with the old index then removed, emptied where it
// cannot be removed, or left where nothing can touch it. Whatever stays, a
// read-only open never reads the old index (it reports the index pending),
// and the next read-write open puts the new one in place.
TEST(EnginePack, AnIndexLeftFromBeforeThePackIsNeverUsed) {
  using cvtest::FileOp;
  using cvtest::Mask;
  enum Left { kNewInPlace, kRemoved, kEmptied, kKept };
  struct Case {
    const char* name;
    bool renameAlwaysFails;
    bool removalFails;
    bool emptyingFails;
    bool caseTwin;  // another file's name differs from the index's in case only
    Left left;
  } cases[] = {
      {"rename fails once", false, false, false, false, kNewInPlace},
      {"rename always fails", true, false, false, false, kRemoved},
      {"rename and removal fail", true, true, false, false, kEmptied},
      {"nothing touches the index", true, true, true, false, kKept},
#ifndef _WIN32  // names differ by case only on a POSIX file system
      {"a name differs only in case", true, false, false, true, kEmptied},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cvtest::TempDir dir;
    cvtest::FakeClock clock;
    Packable p = MakePackable(dir / "S.dbf");
    const std::string indexPath = p.index->path();
    if (c.caseTwin) cvtest::WriteFile(dir / "s.CDX", "another program's file");
    {
      cvtest::ScopedFaultEnv env;
      if (c.renameAlwaysFails) {
        env->AddRule(cvtest::Refuse(Mask(FileOp::kRename), "S.cdx", cvtest::PermissionDenied()));
      } else {
        cvtest::FaultRule once = cvtest::FailNth(Mask(FileOp::kRename), 1, cvtest::IoError());
        once.pathContains = "S.cdx";
        env->AddRule(once);
      }
      if (c.removalFails) env->AddRule(cvtest::Refuse(Mask(FileOp::kRemove), "S.cdx", cvtest::PermissionDenied()));
      if (c.emptyingFails) {
        env->SetCallHook([&](FileOp op, const std::string& path, unsigned flags) {
          const bool emptying = op == FileOp::kOpen && (flags & platform::kOpenTruncate) && path == indexPath;
          return emptying ? cvtest::PermissionDenied() : platform::Status::Ok();
        });
      }
      EXPECT_EQ(engine::PackTable(p.table.get(), p.index.get()), c.left == kNewInPlace ? engine::kOk : engine::kErrRename);
      EXPECT_EQ(p.table->recordCount(), 30u) << "the new table stands either way";
      // Closed while the Env whose files they hold is there.
      p.index.reset();
      p.table.reset();
    }
    EXPECT_EQ(clock.sleeps().size(), c.renameAlwaysFails ? 5u + (c.left == kKept ? 6u : 0u) : 1u);
    const bool present = platform::SystemEnv()->FileExists(indexPath) &&
                         platform::SystemEnv()->ResolvePath(indexPath) == indexPath;
    switch (c.left) {
      case kNewInPlace: EXPECT_TRUE(enginetest::Temporaries(dir.path()).empty()); break;
      case kRemoved: EXPECT_FALSE(present); break;
      case kEmptied: EXPECT_EQ(cvtest::ReadFile(indexPath), ""); break;
      case kKept: EXPECT_EQ(cvtest::ReadFile(indexPath), p.oldIndex); break;
    }
    if (c.caseTwin) {
      EXPECT_EQ(cvtest::ReadFile(dir / "s.CDX"), "another program's file");
    }
    // What check, table seek and table walk open.
    Options readOnly;
    readOnly.readOnly = true;
    std::unique_ptr<Table> t;
    ASSERT_EQ(Table::Open(dir / "S.dbf", readOnly, &t), engine::kOk);
    std::unique_ptr<engine::Index> ix;
    EXPECT_EQ(engine::Index::Open(t.get(), "", &ix), c.left == kNewInPlace ? engine::kOk : engine::kErrIndexPending);
    t.reset();
    engine::TableSummary s;
    ASSERT_EQ(engine::SummarizeTable(dir / "S.dbf", readOnly, &s), engine::kOk);
    EXPECT_EQ(s.pendingIndex.empty(), c.left == kNewInPlace);
    EXPECT_EQ(s.indexCode, c.left == kNewInPlace ? engine::kOk : engine::kErrIndexPending);
    // The next read-write open finishes the pack.
    PackResult r = ReadBack(dir / "S.dbf");
    EXPECT_EQ(r.count, 30u);
    EXPECT_EQ(r.walk.size(), 30u);
    EXPECT_TRUE(enginetest::Temporaries(dir.path()).empty());
  }
}

// Where the new index cannot be put in place even by the next open, that
// open fails with the rename's code and clears the old index away first.
TEST(EnginePack, AnOpenThatCannotFinishThePackLeavesNoOldIndex) {
  using cvtest::FileOp;
  using cvtest::Mask;
  cvtest::TempDir dir;
  cvtest::FakeClock clock;
  const std::string oldIndex = MakePackable(dir / "R.dbf").oldIndex;
  // A pack killed between its two renames.
  const std::string packed = dir / "packed/";
  platform::SystemEnv()->CreateDirectory(packed);
  {
    Packable p = MakePackable(packed + "R.dbf");
    ASSERT_EQ(engine::PackTable(p.table.get(), p.index.get()), engine::kOk);
  }
  cvtest::WriteFile(dir / "R.dbf", cvtest::ReadFile(packed + "R.dbf"));
  cvtest::WriteFile(dir / "R.cdx.pack0C0FFEE0.tmp", cvtest::ReadFile(packed + "R.cdx"));
  {
    cvtest::ScopedFaultEnv env;
    env->AddRule(cvtest::Refuse(Mask(FileOp::kRename), "R.cdx", cvtest::PermissionDenied()));
    std::unique_ptr<Table> t;
    EXPECT_EQ(Table::Open(dir / "R.dbf", Options{}, &t), engine::kErrRename);
  }
  EXPECT_FALSE(platform::SystemEnv()->FileExists(dir / "R.cdx")) << "the old index stayed";
  PackResult r = ReadBack(dir / "R.dbf");
  EXPECT_EQ(r.count, 30u);
  EXPECT_EQ(r.walk.size(), 30u);
  EXPECT_NE(cvtest::ReadFile(dir / "R.cdx"), oldIndex);
}

#ifndef _WIN32  // descriptors and leases; Windows refuses to rename over an open file
// Another program keeps the table open: any descriptor of it, with or
// without a lock. Writes it made after the commit would go into the old,
// unlinked file, so the pack gives up before it, the table left as it was.
// Where the system cannot tell (no lease there), the pack goes on.
class NoLeaseEnv : public platform::EnvWrapper {
 public:
  NoLeaseEnv() : EnvWrapper(platform::SystemEnv()) {}
  platform::Status CheckSoleOpen(platform::File*) override {
    return platform::Status::Error(platform::Status::kInvalidArgument, 22, "no leases on this file system");
  }
};

TEST(EnginePack, GivesUpWhileAnotherProgramHasTheTableOpen) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive open" : "shared open");
    cvtest::TempDir dir;
    Options o;
    o.exclusive = exclusive;
    Packable p = MakePackable(dir / "O.dbf", o);
    const std::string table = cvtest::ReadFile(dir / "O.dbf");
    const int other = ::open((dir / "O.dbf").c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(engine::PackTable(p.table.get(), p.index.get()), engine::kErrTableChanged);
    EXPECT_EQ(cvtest::ReadFile(dir / "O.dbf"), table);
    EXPECT_EQ(cvtest::ReadFile(p.index->path()), p.oldIndex);
    EXPECT_TRUE(enginetest::Temporaries(dir.path()).empty());
    EXPECT_EQ(p.table->recordCount(), 40u);
    {
      NoLeaseEnv env;
      platform::SetDefaultEnv(&env);
      EXPECT_EQ(engine::PackTable(p.table.get(), p.index.get()), engine::kOk) << "a pack that cannot tell";
      platform::SetDefaultEnv(nullptr);
    }
    ::close(other);
    EXPECT_EQ(p.table->recordCount(), 30u);
    ASSERT_EQ(p.table->Go(1), engine::kOk);
    ASSERT_EQ(p.table->Delete(), engine::kOk);
    EXPECT_EQ(engine::PackTable(p.table.get(), p.index.get()), engine::kOk) << "alone again";
    EXPECT_EQ(p.table->recordCount(), 29u);
  }
}

// A shared folder with the sticky bit, where the table is its packer's and
// the index another user's: the index cannot be renamed over or removed by
// the packer, only emptied (it is writable by all). It is never read stale;
// once its owner's open has removed it, the packer's next open puts the new
// index in place.
TEST(EnginePack, AnotherUsersIndexInAStickyFolderIsNeverReadStale) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the table and its index to two other users (chown)";
  constexpr unsigned kPacker = 64001, kIndexOwner = 64002;
  cvtest::TempDir dir;
  const std::string shared = dir / "shared/";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_TRUE(cvtest::LetOtherUsersThrough(shared));
  const std::string table = shared + "T.dbf", index = shared + "T.cdx";
  std::string oldIndex;
  {
    Packable p = MakePackable(table);
    oldIndex = p.oldIndex;
  }
  // Files every user of the office may write, as in the suite's shared folder.
  ASSERT_EQ(::chown(table.c_str(), kPacker, kPacker), 0);
  ASSERT_EQ(::chown(index.c_str(), kIndexOwner, kIndexOwner), 0);
  ASSERT_EQ(::chmod(table.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(index.c_str(), 0666), 0);
  cvtest::FakeClock clock;  // in the children too
  Options exclusive;
  exclusive.exclusive = true;
  auto pack = [&] {
    std::unique_ptr<Table> t;
    engine::Status rc = Table::Open(table, exclusive, &t);
    if (!rc.ok()) return rc.code();
    std::unique_ptr<engine::Index> ix;
    rc = engine::Index::Open(t.get(), "", &ix);
    if (!rc.ok()) return rc.code();
    return engine::PackTable(t.get(), ix.get()).code();
  };
  auto open = [&] {
    std::unique_ptr<Table> t;
    return Table::Open(table, exclusive, &t).code();
  };
  EXPECT_EQ(cvtest::RunAsUser(kPacker, kPacker, pack), std::optional<int>(engine::kErrRename));
  EXPECT_EQ(cvtest::ReadFile(index), "") << "the old index is emptied where it cannot go";
  Options readOnly;
  readOnly.readOnly = true;
  std::unique_ptr<Table> t;
  ASSERT_EQ(Table::Open(table, readOnly, &t), engine::kOk);
  EXPECT_EQ(t->recordCount(), 30u);
  std::unique_ptr<engine::Index> ix;
  EXPECT_EQ(engine::Index::Open(t.get(), "", &ix), engine::kErrIndexPending);
  t.reset();
  // The packer's open cannot put the new index in; the owner's removes the
  // emptied one, after which the packer's can.
  EXPECT_EQ(cvtest::RunAsUser(kPacker, kPacker, open), std::optional<int>(engine::kErrRename));
  EXPECT_EQ(cvtest::RunAsUser(kIndexOwner, kIndexOwner, open), std::optional<int>(engine::kErrRename));
  EXPECT_FALSE(platform::SystemEnv()->FileExists(index));
  EXPECT_EQ(cvtest::RunAsUser(kPacker, kPacker, open), std::optional<int>(engine::kOk));
  PackResult r = ReadBack(table);
  EXPECT_EQ(r.count, 30u);
  EXPECT_EQ(r.walk.size(), 30u);
  EXPECT_TRUE(enginetest::Temporaries(shared).empty());
}
#endif

#ifndef _WIN32  // links made the POSIX way
// Links planted under the names the temporaries had (fixed names beside the
// table) neither redirect nor stop a pack or a build: the temporaries are
// new files under names no one can know in advance.
TEST(EnginePack, TemporariesCannotBePlanted) {
  cvtest::TempDir dir, outside;
  auto t = MakeClients(dir / "L.dbf", 20);
  std::unique_ptr<engine::Index> ix;
  ASSERT_EQ(engine::Index::Create(t.get(), "", {{"SSN_T", "SSN", "", false}}, &ix), engine::kOk);
  for (uint32_t r = 1; r <= 20; r += 5) {
    ASSERT_EQ(t->Go(r), engine::kOk);
    ASSERT_EQ(t->Delete(), engine::kOk);
  }
  cvtest::WriteFile(outside / "victim", "not the engine's");
  for (const char* name : {"L.dbf.pack", "L.cdx.tmp"})
    ASSERT_EQ(::symlink((outside / "victim").c_str(), (dir / name).c_str()), 0);
  ASSERT_EQ(::symlink((outside / "created").c_str(), (dir / "L.cdx.pack").c_str()), 0);  // dangling

  EXPECT_EQ(engine::PackTable(t.get(), ix.get()), engine::kOk);
  EXPECT_EQ(t->recordCount(), 16u);
  EXPECT_EQ(engine::Index::Create(t.get(), "", {{"SSN_T", "SSN", "", false}}, &ix), engine::kOk);
  EXPECT_EQ(Walk(ix.get(), "SSN_T").size(), 16u);
  EXPECT_EQ(cvtest::ReadFile(outside / "victim"), "not the engine's");
  EXPECT_FALSE(platform::SystemEnv()->FileExists(outside / "created"));
}
#endif

// A killed run's temporaries go at the next exclusive open; those of a run
// that still holds the table stay, since the open fails before looking.
TEST(EnginePack, LeftoversOfAKilledRunGoButNotThoseOfALiveOne) {
  cvtest::TempDir dir;
  Options exclusive;
  exclusive.exclusive = true;
  {
    auto t = MakeClients(dir / "K.dbf", 10);
    std::unique_ptr<engine::Index> ix;
    ASSERT_EQ(engine::Index::Create(t.get(), "", {{"SSN_T", "SSN", "", false}}, &ix), engine::kOk);
  }
  const std::string table = cvtest::ReadFile(dir / "K.dbf");
  const std::string index = cvtest::ReadFile(dir / "K.cdx");
  // A pack killed before its commit, and an index build killed half way.
  const char* killed[] = {"K.dbf.pack3F2A9C01.tmp", "K.cdx.pack3F2A9C01.tmp", "K.cdx.tmp77D0E1B2.tmp"};
  for (const char* name : killed) cvtest::WriteFile(dir / name, "half written");
  // A new table takes a read-only table's access before the rename.
  ASSERT_EQ(::chmod((dir / killed[0]).c_str(), 0444), 0);
  std::unique_ptr<Table> t;
  ASSERT_EQ(Table::Open(dir / "K.dbf", exclusive, &t), engine::kOk);
  EXPECT_TRUE(enginetest::Temporaries(dir.path()).empty());
  t.reset();  // an exclusive open keeps out every reader where the system's opens share nothing
  EXPECT_EQ(cvtest::ReadFile(dir / "K.dbf"), table);
  EXPECT_EQ(cvtest::ReadFile(dir / "K.cdx"), index);
  ASSERT_EQ(Table::Open(dir / "K.dbf", exclusive, &t), engine::kOk);

  // t holds the table as a live run would while it packs.
  cvtest::WriteFile(dir / "K.dbf.pack", "a live pack's new table");
  cvtest::WriteFile(dir / "K.dbf.pack0BADF00D.tmp", "a live pack's new table");
  std::unique_ptr<Table> other;
  EXPECT_EQ(Table::Open(dir / "K.dbf", exclusive, &other), engine::kErrLocked);
  EXPECT_EQ(enginetest::Temporaries(dir.path()).size(), 2u);
}

#ifndef _WIN32  // POSIX modes and groups; Windows: tests/platform/win32/
// Replacements keep the original's access: a pack's table and index, a
// rebuilt index; a new index takes its table's. The owner and group too
// where the process may give them (as root).
TEST(EnginePack, ReplacementsKeepTheOriginalsAccess) {
  cvtest::TempDir dir;
  auto mode = [](const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  auto group = [](const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_gid;
  };
  const bool root = ::geteuid() == 0;
  const gid_t otherGroup = 4321;
  auto t = MakeClients(dir / "M.dbf", 12);
  ASSERT_EQ(::chmod((dir / "M.dbf").c_str(), 0640), 0);
  if (root) {
    ASSERT_EQ(::chown((dir / "M.dbf").c_str(), uid_t(-1), otherGroup), 0);
  }
  std::unique_ptr<engine::Index> ix;
  ASSERT_EQ(engine::Index::Create(t.get(), "", {{"SSN_T", "SSN", "", false}}, &ix), engine::kOk);
  EXPECT_EQ(mode(dir / "M.cdx"), 0640u) << "a new index takes its table's access";
  if (root) {
    EXPECT_EQ(group(dir / "M.cdx"), otherGroup);
  }

  ASSERT_EQ(::chmod((dir / "M.cdx").c_str(), 0600), 0);
  ASSERT_EQ(engine::Index::Create(t.get(), "", {{"SSN_T", "SSN", "", false}}, &ix), engine::kOk);
  EXPECT_EQ(mode(dir / "M.cdx"), 0600u) << "a rebuilt index keeps its own";

  ASSERT_EQ(t->Go(2), engine::kOk);
  ASSERT_EQ(t->Delete(), engine::kOk);
  ASSERT_EQ(engine::PackTable(t.get(), ix.get()), engine::kOk);
  EXPECT_EQ(t->recordCount(), 11u);
  EXPECT_EQ(mode(dir / "M.dbf"), 0640u);
  EXPECT_EQ(mode(dir / "M.cdx"), 0600u);
  if (root) {
    EXPECT_EQ(group(dir / "M.dbf"), otherGroup);
    EXPECT_EQ(group(dir / "M.cdx"), otherGroup);
  }
}
#endif

// Another program writes the table while the pack works on it: once with a
// record appended, once with a byte changed in place (same length). The pack
// gives up on the table and leaves it, its index and the other write alone.
class WriterDuringPackEnv : public platform::EnvWrapper {
 public:
  WriterDuringPackEnv(std::string table, bool append)
      : EnvWrapper(platform::SystemEnv()), table_(std::move(table)), append_(append) {}
  // The pack syncs the directory once its new files are whole, before its commit.
  platform::Status SyncDirectory(const std::string& dir) override {
    if (!wrote_) {
      wrote_ = true;
      std::string bytes = cvtest::ReadFile(table_);
      if (append_) {
        bytes.back() = ' ';  // the 0x1A becomes the start of a live record
        bytes += std::string(size_t(recordLength_ - 1), 'Z') + "\x1a";
      } else {
        bytes[bytes.size() - 2] ^= 0x01;  // the last record's last byte
      }
      cvtest::WriteFile(table_, bytes);
      written_ = bytes;
    }
    return target()->SyncDirectory(dir);
  }
  uint16_t recordLength_ = 0;
  std::string written_;

 private:
  std::string table_;
  bool append_;
  bool wrote_ = false;
};

TEST(EnginePack, GivesUpWhenAnotherProgramWritesTheTable) {
  for (bool append : {true, false}) {
    SCOPED_TRACE(append ? "record appended" : "byte changed in place");
    cvtest::TempDir dir;
    auto t = MakeClients(dir / "W.dbf", 30);
    std::unique_ptr<engine::Index> ix;
    ASSERT_EQ(engine::Index::Create(t.get(), "", {{"SSN_T", "SSN", "", false}}, &ix), engine::kOk);
    for (uint32_t r = 1; r <= 30; r += 3) {
      ASSERT_EQ(t->Go(r), engine::kOk);
      ASSERT_EQ(t->Delete(), engine::kOk);
    }
    ASSERT_EQ(t->Flush(), engine::kOk);
    const std::string index = cvtest::ReadFile(ix->path());
    std::vector<platform::DirEntry> before;
    platform::SystemEnv()->ListDirectory(dir.path(), &before);
    {
      WriterDuringPackEnv env(t->path(), append);
      env.recordLength_ = t->recordLength();
      platform::SetDefaultEnv(&env);
      EXPECT_EQ(engine::PackTable(t.get(), ix.get()), engine::kErrTableChanged);
      platform::SetDefaultEnv(nullptr);
      EXPECT_EQ(cvtest::ReadFile(t->path()), env.written_);
    }
    EXPECT_EQ(cvtest::ReadFile(ix->path()), index);
    std::vector<platform::DirEntry> after;
    platform::SystemEnv()->ListDirectory(dir.path(), &after);
    EXPECT_EQ(after.size(), before.size()) << "a pack leftover stayed";
  }
}

// What an exclusive open of the table meets at the moment the pack renames
// its new table in.
class CommitProbeEnv : public platform::EnvWrapper {
 public:
  CommitProbeEnv(std::string table, bool replacesOpen)
      : EnvWrapper(platform::SystemEnv()), table_(std::move(table)), replacesOpen_(replacesOpen) {}
  bool RenameReplacesOpenFiles() override { return replacesOpen_; }
  platform::Status RenameFile(const std::string& from, const std::string& to) override {
    if (to == table_) {
      std::unique_ptr<platform::File> f;
      heldAtCommit = target()->OpenFile(table_, platform::kOpenRead | platform::kOpenExclusive, &f).kind() ==
                     platform::Status::kSharingViolation;
    }
    return EnvWrapper::RenameFile(from, to);
  }
  bool heldAtCommit = false;

 private:
  std::string table_;
  bool replacesOpen_;
};

TEST(EnginePack, KeepsTheTableHeldThroughTheCommitWhereRenamesReplaceOpenFiles) {
  // Letting go is tried everywhere; holding on only where the system's
  // renames allow it.
  std::vector<bool> cases = {false};
  if (platform::SystemEnv()->RenameReplacesOpenFiles()) cases.push_back(true);
  for (bool replacesOpen : cases) {
    SCOPED_TRACE(replacesOpen ? "renames replace open files" : "they do not");
    cvtest::TempDir dir;
    Options o;
    o.exclusive = true;
    auto t = MakeClients(dir / "H.dbf", 20, o);
    ASSERT_EQ(t->Go(3), engine::kOk);
    ASSERT_EQ(t->Delete(), engine::kOk);
    ASSERT_EQ(t->Flush(), engine::kOk);
    CommitProbeEnv env(t->path(), replacesOpen);
    platform::SetDefaultEnv(&env);
    EXPECT_EQ(engine::PackTable(t.get(), nullptr), engine::kOk);
    platform::SetDefaultEnv(nullptr);
    // Held, other programs' locks kept out, unless the system cannot rename
    // over a file in use.
    EXPECT_EQ(env.heldAtCommit, replacesOpen);
    EXPECT_EQ(t->recordCount(), 19u);
  }
}

// A network share's way with open files (an SMB server's, as a FUSE client
// passes it on): a file that any open holds, this program's own included,
// is neither renamed over nor renamed away, while the system's renames
// replace open files elsewhere; and no lease can be asked for there.
class ShareEnv : public platform::EnvWrapper {
 public:
  ShareEnv() : EnvWrapper(platform::SystemEnv()) {}
  platform::Status OpenFile(const std::string& path, unsigned flags, std::unique_ptr<platform::File>* out) override {
    platform::Status s = EnvWrapper::OpenFile(path, flags, out);
    if (s.ok()) *out = std::make_unique<Tracked>(this, std::move(*out));
    return s;
  }
  platform::Status CreateTempFile(const std::string& dir, const std::string& prefix,
                                  std::unique_ptr<platform::File>* out) override {
    platform::Status s = EnvWrapper::CreateTempFile(dir, prefix, out);
    if (s.ok()) *out = std::make_unique<Tracked>(this, std::move(*out));
    return s;
  }
  platform::Status RenameFile(const std::string& from, const std::string& to) override {
    if (IsOpen(from) || IsOpen(to)) {
      ++refusals;
      return platform::Status::Error(platform::Status::kSharingViolation, EBUSY, to + ": in use");
    }
    return EnvWrapper::RenameFile(from, to);
  }
  platform::Status CheckSoleOpen(platform::File*) override {
    return platform::Status::Error(platform::Status::kInvalidArgument, EINVAL, "no leases on a share");
  }
  int refusals = 0;

 private:
  class Tracked : public platform::FileWrapper {
   public:
    Tracked(ShareEnv* env, std::unique_ptr<platform::File> f)
        : FileWrapper(std::move(f)), env_(env), key_(env->Key(path())) {
      std::lock_guard<std::mutex> lock(env_->mu_);
      env_->open_.insert(key_);
    }
    ~Tracked() override { Forget(); }
    platform::Status Close() override {
      Forget();
      return FileWrapper::Close();
    }

   private:
    void Forget() {
      if (!env_) return;
      std::lock_guard<std::mutex> lock(env_->mu_);
      env_->open_.erase(env_->open_.find(key_));
      env_ = nullptr;
    }
    ShareEnv* env_;
    std::string key_;
  };
  std::string Key(const std::string& path) { return target()->ResolvePath(path); }
  bool IsOpen(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    return open_.count(Key(path)) != 0;
  }
  std::mutex mu_;
  std::multiset<std::string> open_;
};

// On a share the pack lets go of the table and its index for the commit
// and takes them back at once; another program's open of the table makes
// the share refuse the commit, and the pack leaves everything as it was.
TEST(EnginePack, CommitsOnAShareThatRefusesToReplaceAFileInUse) {
  const bool holdsThroughCommit = platform::SystemEnv()->RenameReplacesOpenFiles();
  // An exclusive open on Windows shares nothing: the test could not read
  // the files it holds there.
  std::vector<bool> cases = {false};
  if (holdsThroughCommit) cases.push_back(true);
  for (bool exclusive : cases) {
    SCOPED_TRACE(exclusive ? "exclusive open" : "shared open");
    cvtest::TempDir dir;
    Options o;
    o.exclusive = exclusive;
    // The table and its index are open through the share from the start.
    ShareEnv env;
    platform::SetDefaultEnv(&env);
    Packable p = MakePackable(dir / "S.dbf", o);
    const std::string table = cvtest::ReadFile(dir / "S.dbf");
    {
      // Another workstation's open of the table, locked or not.
      std::unique_ptr<platform::File> other;
      EXPECT_TRUE(env.OpenFile(dir / "S.dbf", platform::kOpenRead, &other).ok());
      EXPECT_EQ(engine::PackTable(p.table.get(), p.index.get()), engine::kErrRename);
    }
    EXPECT_EQ(cvtest::ReadFile(dir / "S.dbf"), table);
    EXPECT_EQ(cvtest::ReadFile(p.index->path()), p.oldIndex);
    EXPECT_TRUE(enginetest::Temporaries(dir.path()).empty());
    EXPECT_EQ(p.table->recordCount(), 40u);
    EXPECT_EQ(Walk(p.index.get(), "SSN_T").size(), 40u);

    env.refusals = 0;
    EXPECT_EQ(engine::PackTable(p.table.get(), p.index.get()), engine::kOk) << "alone";
    EXPECT_EQ(env.refusals, holdsThroughCommit ? 1 : 0) << "the first rename, while the table is held";
    platform::SetDefaultEnv(nullptr);
    EXPECT_TRUE(enginetest::Temporaries(dir.path()).empty());
    EXPECT_EQ(p.table->recordCount(), 30u);
    EXPECT_EQ(Walk(p.index.get(), "SSN_T").size(), 30u);
    if (exclusive) {
      std::unique_ptr<platform::File> f;
      EXPECT_EQ(platform::SystemEnv()->OpenFile(dir / "S.dbf", platform::kOpenRead | platform::kOpenExclusive, &f).kind(),
                platform::Status::kSharingViolation)
          << "held again after the commit";
    }
    p.index->Close();
    p.table->Close();
    EXPECT_EQ(ReadBack(dir / "S.dbf").walk.size(), 30u);
  }
}

// ---- encryption

const std::string kKey = "Abc123!@#xyzQRS9";

TEST(EngineEncryption, RoundTripWrongKeyMissingKeyAndNothingInTheClear) {
  cvtest::TempDir dir;
  Options o;
  o.key = kKey;
  o.encrypt = true;
  {
    auto t = MakeClients(dir / "E.dbf", 200, o);
    ASSERT_TRUE(t->encrypted());
    std::unique_ptr<engine::Index> ix;
    ASSERT_EQ(engine::Index::Create(t.get(), "", {{"SSN_T", "SSN", "", false}}, &ix), engine::kOk);
    EXPECT_TRUE(ix->encrypted());
    ASSERT_EQ(t->Go(7), engine::kOk);
    ASSERT_EQ(t->Delete(), engine::kOk);
    ASSERT_EQ(engine::PackTable(t.get(), ix.get()), engine::kOk);
  }
  std::string dbf = cvtest::ReadFile(dir / "E.dbf"), cdx = cvtest::ReadFile(dir / "E.cdx");
  for (const std::string& ssn : {std::string("900000001"), std::string("900000150")}) {
    EXPECT_EQ(dbf.find(ssn), std::string::npos);
    EXPECT_EQ(cdx.find(ssn), std::string::npos);
  }
  EXPECT_EQ(dbf.find("TX0"), std::string::npos);
  EXPECT_EQ(uint8_t(dbf[15]), 1);  // the header says encrypted, in the clear
  EXPECT_EQ(uint8_t(dbf[0]), 0x03);
  EXPECT_EQ(uint32_t(uint8_t(dbf[4])), 199u);

  std::unique_ptr<Table> t;
  ASSERT_EQ(Table::Open(dir / "E.dbf", o, &t), engine::kOk);
  ASSERT_EQ(t->Go(7), engine::kOk);
  EXPECT_EQ(t->FieldText(1), "900000008");
  std::unique_ptr<engine::Index> ix;
  ASSERT_EQ(engine::Index::Open(t.get(), "", &ix), engine::kOk);
  Order w = Walk(ix.get(), "SSN_T");
  ASSERT_EQ(w.size(), 199u);
  EXPECT_EQ(w[0].second, "900000001");
  ix.reset();
  t.reset();

  Options wrong = o;
  wrong.key = "Abc123!@#xyzQRS0";
  EXPECT_EQ(Table::Open(dir / "E.dbf", wrong, &t), engine::kErrWrongKey);
  EXPECT_EQ(Table::Open(dir / "E.dbf", Options{}, &t), engine::kErrNoKey);
  // The index alone refuses a wrong key too.
  std::unique_ptr<platform::File> f;
  bool enc = false;
  EXPECT_EQ(engine::OpenIndexFile(dir / "E.cdx", platform::kOpenRead, wrong.key, &f, &enc), engine::kErrWrongKey);
  EXPECT_EQ(engine::OpenIndexFile(dir / "E.cdx", platform::kOpenRead, "", &f, &enc), engine::kErrNoKey);

  // Through the C interface: a key of the wrong length is refused.
  ENGINE4 c{};
  ASSERT_EQ(code4initLow(&c, nullptr, ENGINE4_VERSION, sizeof c, 0), 0);
  EXPECT_EQ(code4encryptInit(&c, "short", 5), engine::kErrKeySetting);
  c.errorCode = 0;
  EXPECT_EQ(d4open(&c, (dir / "E.dbf").c_str()), nullptr);
  EXPECT_EQ(c.errorCode, engine::kErrNoKey);
  c.errorCode = 0;
  ASSERT_EQ(code4encryptInit(&c, kKey.data(), 16), 0);
  ASSERT_EQ(code4encryptFile(&c, 1), 0);
  TABLE4* tb = d4open(&c, (dir / "E.dbf").c_str());
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(d4recCountDo2(tb, 0), 199);
  code4close(&c);
  code4initUndo(&c);
}

TEST(EngineEncryption, KeysAreDerivedOnceAFileAndForgottenWithTheLastContext) {
  cvtest::TempDir dir;
  Options o;
  o.key = kKey;
  o.encrypt = true;
  engine::ForgetDerivedKeys();
  const uint64_t start = engine::KeyDerivations();
  { auto t = MakeClients(dir / "K.dbf", 5, o); }
  EXPECT_EQ(engine::KeyDerivations(), start + 1);
  std::unique_ptr<Table> t;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Table::Open(dir / "K.dbf", o, &t), engine::kOk);
    ASSERT_EQ(t->Go(2), engine::kOk);
    EXPECT_EQ(t->FieldText(1), "900000002");
    t.reset();
  }
  EXPECT_EQ(engine::KeyDerivations(), start + 1);

  // Only keys the file accepted are kept: a wrong key is tried afresh, and
  // fails each time.
  Options wrong = o;
  wrong.key = "Abc123!@#xyzQRS0";
  EXPECT_EQ(Table::Open(dir / "K.dbf", wrong, &t), engine::kErrWrongKey);
  EXPECT_EQ(Table::Open(dir / "K.dbf", wrong, &t), engine::kErrWrongKey);
  EXPECT_EQ(engine::KeyDerivations(), start + 3);

  ENGINE4 c{};
  ASSERT_EQ(code4initLow(&c, nullptr, ENGINE4_VERSION, sizeof c, 0), 0);
  ASSERT_EQ(code4encryptInit(&c, kKey.data(), 16), 0);
  TABLE4* tb = d4open(&c, (dir / "K.dbf").c_str());
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(engine::KeyDerivations(), start + 3);
  code4close(&c);
  code4initUndo(&c);  // the last context: the kept keys are wiped
  ASSERT_EQ(Table::Open(dir / "K.dbf", o, &t), engine::kOk);
  EXPECT_EQ(engine::KeyDerivations(), start + 4);
}

TEST(EngineEncryption, PlainWithoutAKey) {
  cvtest::TempDir dir;
  auto t = MakeClients(dir / "N.dbf", 3);
  EXPECT_FALSE(t->encrypted());
  t->Close();
  EXPECT_NE(cvtest::ReadFile(dir / "N.dbf").find("900000002"), std::string::npos);
}

// ---- encryption of everything written

// Keeps a copy of every byte written to files whose path contains `watch`.
class SpyEnv : public platform::EnvWrapper {
 public:
  // Paths come back with '/' separators from every Env.
  explicit SpyEnv(const std::string& watch)
      : EnvWrapper(platform::SystemEnv()), watch_(platform::NormalizeSeparators(watch)) {}

  class SpyFile : public platform::FileWrapper {
   public:
    SpyFile(std::unique_ptr<platform::File> f, SpyEnv* env) : FileWrapper(std::move(f)), env_(env) {}
    platform::Status WriteAt(uint64_t o, const void* b, size_t n) override {
      {
        std::lock_guard<std::mutex> l(env_->mu_);
        env_->written_.append(static_cast<const char*>(b), n);
        ++env_->files_;
      }
      return FileWrapper::WriteAt(o, b, n);
    }

   private:
    SpyEnv* env_;
  };

  platform::Status OpenFile(const std::string& p, unsigned fl, std::unique_ptr<platform::File>* out) override {
    platform::Status s = target()->OpenFile(p, fl, out);
    if (s.ok() && p.find(watch_) != std::string::npos) *out = std::make_unique<SpyFile>(std::move(*out), this);
    return s;
  }
  platform::Status CreateTempFile(const std::string& dir, const std::string& prefix,
                                  std::unique_ptr<platform::File>* out) override {
    platform::Status s = target()->CreateTempFile(dir, prefix, out);
    if (s.ok() && (*out)->path().find(watch_) != std::string::npos)
      *out = std::make_unique<SpyFile>(std::move(*out), this);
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

TEST(EngineEncryption, SpilledSortRunsHoldNoPlainKeys) {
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
    std::snprintf(buf, sizeof buf, "8%08d", (i * 7919) % 20000);
    t->PutField(&r, 0, buf);
    ASSERT_EQ(t->Append(r), engine::kOk);
  }
  SpyEnv spy(runs.path());
  platform::SetDefaultEnv(&spy);
  std::unique_ptr<engine::Index> ix;
  engine::Status rc = engine::Index::Create(t.get(), "", {{"SSN_T", "SSN", "", false}}, &ix);
  engine::Relation rel(t.get());
  engine::Status rrc = rel.SetSort("SSN");
  if (rrc == engine::kOk) rrc = rel.Top();
  ix.reset();
  platform::SetDefaultEnv(nullptr);
  ASSERT_EQ(rc, engine::kOk);
  ASSERT_EQ(rrc, engine::kOk);
  EXPECT_GT(spy.writes(), 0) << "no runs were spilled";
  std::string w = spy.written();
  EXPECT_GT(w.size(), 20000u * 9);
  for (const char* ssn : {"800000000", "800001234", "800019999", "8000100"}) EXPECT_EQ(w.find(ssn), std::string::npos) << ssn;
  std::vector<platform::DirEntry> left;
  platform::SystemEnv()->ListDirectory(runs.path(), &left);
  EXPECT_TRUE(left.empty()) << "runs left behind";
}

// ---- the C interface as the library calls it

// A disk that is full for the pack's new files.
class FullDiskEnv : public platform::EnvWrapper {
 public:
  FullDiskEnv() : EnvWrapper(platform::SystemEnv()) {}
  platform::Status OpenFile(const std::string& p, unsigned f, std::unique_ptr<platform::File>* o) override {
    platform::Status s = target()->OpenFile(p, f, o);
    if (s.ok() && p.find(".pack") != std::string::npos) *o = std::make_unique<FullFile>(std::move(*o));
    return s;
  }
  platform::Status CreateTempFile(const std::string& dir, const std::string& prefix,
                                  std::unique_ptr<platform::File>* o) override {
    platform::Status s = target()->CreateTempFile(dir, prefix, o);
    if (s.ok() && prefix.find(".pack") != std::string::npos) *o = std::make_unique<FullFile>(std::move(*o));
    return s;
  }

 private:
  class FullFile : public platform::FileWrapper {
   public:
    using FileWrapper::FileWrapper;
    platform::Status WriteAt(uint64_t, const void*, size_t) override {
      return platform::Status::FromErrno(ENOSPC, path());
    }
  };
};

// A failure of the file system reaches the caller with its file and errno,
// not as a bare code.
TEST(EngineC, FailuresKeepTheFileAndTheSystemsReason) {
  cvtest::TempDir dir;
  ENGINE4 c{};
  ASSERT_EQ(code4initLow(&c, nullptr, ENGINE4_VERSION, sizeof c, 0), 0);
  EXPECT_STREQ(error4message(&c), "");

  EXPECT_EQ(d4open(&c, (dir / "MISSING.dbf").c_str()), nullptr);
  EXPECT_EQ(c.errorCode, e4open);
  std::string m = error4message(&c);
  EXPECT_NE(m.find(platform::NormalizeSeparators(dir / "MISSING.dbf")), std::string::npos) << m;
  EXPECT_NE(m.find("(errno " + std::to_string(ENOENT) + ")"), std::string::npos) << m;
  c.errorCode = 0;
  EXPECT_STREQ(error4message(&c), "");

  MakeClients(dir / "F.dbf", 5)->Close();
  TABLE4* t = d4open(&c, (dir / "F.dbf").c_str());
  ASSERT_NE(t, nullptr);
  {
    FullDiskEnv env;
    platform::SetDefaultEnv(&env);
    EXPECT_EQ(d4pack(t), e4write);
    platform::SetDefaultEnv(nullptr);
  }
  EXPECT_EQ(c.errorCode, e4write);
  m = error4message(&c);
  EXPECT_NE(m.find("F.dbf.pack"), std::string::npos) << m;
  EXPECT_NE(m.find("(errno " + std::to_string(ENOSPC) + ")"), std::string::npos) << m;
  // A code the caller sets itself has only its text.
  c.errorCode = e4index;
  EXPECT_STREQ(error4message(&c), engine::CodeText(e4index));
  c.errorCode = 0;
  d4close(t);
  code4initUndo(&c);
}

TEST(EngineC, RawFilesRelationsAndTheDuplicateScanCalls) {
  cvtest::TempDir dir;
  { auto t = MakeClients(dir / "D.dbf", 10); }
  ENGINE4 c{};
  ASSERT_EQ(code4initLow(&c, nullptr, ENGINE4_VERSION, sizeof c, 0), 0);
  c.autoOpen = 0;
  c.errDefaultUnique = r4unique;
  c.maintenanceExclusive = 1;
  c.maintenanceDurable = 1;

  FILE4 f;
  EXPECT_EQ(file4open(&f, &c, (dir / "missing.dbf").c_str(), 1), r4noOpen);
  ASSERT_EQ(file4open(&f, &c, (dir / "D.dbf").c_str(), 1), 0);
  uint8_t h[32];
  EXPECT_EQ(file4read(&f, 0, h, 32), 32);
  EXPECT_GT(file4lenLow(&f), 32);
  uint32_t n = 10;
  EXPECT_EQ(file4write(&f, 4, &n, 4), 0);
  EXPECT_EQ(file4close(&f), 0);

  TABLE4* t = d4open(&c, (dir / "D.dbf").c_str());
  ASSERT_NE(t, nullptr);
  // Exclusive: a second open of the same table fails.
  EXPECT_EQ(d4open(&c, (dir / "D.dbf").c_str()), nullptr);
  EXPECT_EQ(c.errorCode, engine::kErrLocked);
  c.errorCode = 0;
  TAG4DESC tags[] = {{"FN_T", "FILENAME", ".NOT. DELETED()", 20, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  // Ten records over ten distinct names: builds.
  ASSERT_NE(i4create(t, nullptr, tags), nullptr);
  EXPECT_EQ(c.errorCode, 0);

  RELATE4* r = relate4init(t);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(relate4skipEnable(r, 1), 0);
  ASSERT_EQ(relate4sortSet(r, "FILENAME"), 0);
  EXPECT_NE(relate4sortSet(r, "FILENAME +"), 0);
  c.errorCode = 0;
  EXPECT_EQ(relate4sortSet(r, "SSN"), 0);
  EXPECT_EQ(relate4sortSet(r, "FILENAME"), 0);
  EXPR4* e = expr4parseLow(t, "FILENAME", nullptr);
  ASSERT_NE(e, nullptr);
  int walked = 0;
  for (int rc = relate4top(r); rc == 0; rc = relate4skip(r, 1)) {
    char* v = nullptr;
    EXPECT_EQ(expr4vary(e, &v), 12);
    ++walked;
    if (walked == 3) d4delete(t);
  }
  EXPECT_EQ(walked, 10);
  expr4free(e);
  EXPECT_EQ(relate4free(r, 0), 0);
  EXPECT_EQ(d4go(t, 11), engine::kErrRecNo);
  c.errorCode = 0;
  EXPECT_EQ(d4pack(t), 0);
  EXPECT_EQ(d4recCountDo2(t, 0), 9);
  EXPECT_EQ(d4close(t), 0);
  EXPECT_EQ(i4create(nullptr, nullptr, tags), nullptr);
  EXPECT_EQ(error4default(&c, e4struct, 60709), e4struct);
  EXPECT_EQ(c.errorCode, e4struct);
  EXPECT_EQ(code4initUndo(&c), 0);
  EXPECT_NE(code4initUndo(&c), 0);
  ASSERT_EQ(code4initLow(&c, nullptr, ENGINE4_VERSION, sizeof c, 0), 0);
  EXPECT_EQ(c.errDefaultUnique, 0);
  EXPECT_EQ(code4initUndo(&c), 0);
}

// ---- the C interface refuses bad arguments without crashing

TEST(EngineC, NullAndBadArgumentsGiveCodes) {
  cvtest::TempDir dir;
  EXPECT_LT(code4initLow(nullptr, nullptr, ENGINE4_VERSION, 0, 0), 0);
  ENGINE4 c{};
  EXPECT_LT(code4initLow(&c, nullptr, 1, sizeof c, 0), 0);
  EXPECT_EQ(d4open(&c, (dir / "x.dbf").c_str()), nullptr);
  ASSERT_EQ(code4initLow(&c, nullptr, ENGINE4_VERSION, sizeof c, 0), 0);
  EXPECT_EQ(d4open(&c, nullptr), nullptr);
  EXPECT_EQ(c.errorCode, engine::kErrParam);
  c.errorCode = 0;
  EXPECT_EQ(d4open(&c, (dir / "missing.dbf").c_str()), nullptr);
  EXPECT_EQ(c.errorCode, engine::kErrOpen);
  c.errorCode = 0;
  EXPECT_LT(code4encryptInit(&c, nullptr, 16), 0);
  EXPECT_LT(code4encryptInit(&c, "0123456789abcde\x01", 16), 0);
  EXPECT_LT(code4dateFormatSet(&c, nullptr), 0);
  c.errorCode = 0;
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
  EXPECT_EQ(error4default(nullptr, e4struct, 60702), e4struct);

  // Raw files: 70 for a missing file and for a directory; bad positions refused.
  FILE4 f;
  EXPECT_EQ(file4open(&f, &c, (dir / "none.dbf").c_str(), 1), r4noOpen);
  EXPECT_EQ(c.errorCode, 0);
  EXPECT_EQ(file4open(&f, &c, dir.path().c_str(), 1), r4noOpen);
  EXPECT_LT(file4open(nullptr, &c, "x", 1), 0);
  EXPECT_LT(file4read(&f, 0, nullptr, 0), 0);  // not open
  cvtest::WriteFile(dir / "raw.bin", std::string(10, 'r'));
  ASSERT_EQ(file4open(&f, &c, (dir / "raw.bin").c_str(), 1), 0);
  char buf[32];
  EXPECT_EQ(file4read(&f, 0, buf, 32), 10);  // short at the end of the file
  EXPECT_EQ(file4read(&f, 40, buf, 32), 0);
  EXPECT_LT(file4read(&f, -1, buf, 4), 0);
  EXPECT_LT(file4write(&f, -4, buf, 4), 0);
  EXPECT_EQ(file4lenLow(&f), 10);
  EXPECT_EQ(file4close(&f), 0);
  EXPECT_LT(file4close(&f), 0);
  EXPECT_LT(file4lenLow(&f), 0);
  EXPECT_EQ(code4initUndo(&c), 0);
  EXPECT_LT(code4close(&c), 0);
}

}  // namespace

namespace {

// Damaged files never crash or read out of bounds: every byte of a header
// flipped in turn, and indexes cut short or filled with noise.
TEST(EngineDamage, FlippedHeaderBytesAndBrokenIndexesGiveCodes) {
  cvtest::TempDir dir;
  {
    auto t = MakeClients(dir / "F.dbf", 40);
    std::unique_ptr<engine::Index> ix;
    ASSERT_EQ(engine::Index::Create(t.get(), "", {{"SSN_T", "SSN", "", false}, {"FN_T", "FILENAME", "", false}}, &ix),
              engine::kOk);
  }
  const std::string dbf = cvtest::ReadFile(dir / "F.dbf");
  const std::string cdx = cvtest::ReadFile(dir / "F.cdx");
  uint16_t headerLength = uint16_t(uint8_t(dbf[8]) | uint8_t(dbf[9]) << 8);
  for (size_t i = 0; i < headerLength; ++i) {
    for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF)}) {
      std::string d = dbf;
      d[i] = char(v);
      cvtest::WriteFile(dir / "G.dbf", d);
      std::unique_ptr<Table> t;
      if (Table::Open(dir / "G.dbf", Options{}, &t) != engine::kOk) continue;
      for (uint32_t r = 1; r <= t->recordCount(); ++r) EXPECT_EQ(t->Go(r), engine::kOk);
    }
  }
  std::unique_ptr<Table> t;
  ASSERT_EQ(Table::Open(dir / "F.dbf", Options{}, &t), engine::kOk);
  std::vector<std::string> broken = {cdx.substr(0, 700), cdx.substr(0, 1024), std::string(cdx.size(), '\xA5'),
                                     std::string()};
  for (size_t p = 0; p < cdx.size(); p += 512) {  // one page at a time filled with noise
    std::string c = cdx;
    for (size_t k = p; k < p + 512 && k < c.size(); ++k) c[k] = char((k * 131) & 0xFF);
    broken.push_back(c);
  }
  for (const std::string& c : broken) {
    cvtest::WriteFile(dir / "F.cdx", c);
    std::unique_ptr<engine::Index> ix;
    engine::Status rc = engine::Index::Open(t.get(), "", &ix);
    if (rc != engine::kOk) {
      EXPECT_LT(rc.code(), 0);
      continue;
    }
    for (const char* tag : {"SSN_T", "FN_T"}) {
      uint64_t n = 0;
      ix->Walk(tag, [&](uint32_t, const std::string&) { ++n; });
      EXPECT_LE(n, 1000u);
    }
  }
}

}  // namespace
