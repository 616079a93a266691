// Tables, expressions, index rules, pack with crashes between its steps,
// encryption, raw files: the engine's behaviours on small built tables.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/crypto.h"
#include "engine/errors.h"
#include "engine/expr.h"
#include "engine/index.h"
#include "engine/pack.h"
#include "engine/relation.h"
#include "engine/sorter.h"
#include "engine/xbase.h"
#include "platform/os/env_wrapper.h"
#include "engine_test_util.h"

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
  EXPECT_FALSE(platform::DefaultEnv()->FileExists(t->ProductionIndexPath() + ".tmp"));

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

TEST(EngineRelation, SortedWalkVisitsEveryRecordInKeyOrder) {
  cvtest::TempDir dir;
  auto t = MakeClients(dir / "R.dbf", 50);
  ASSERT_EQ(t->Go(5), engine::kOk);
  ASSERT_EQ(t->Delete(), engine::kOk);
  engine::Relation r(t.get());
  ASSERT_EQ(r.SetSort("FILENAME"), engine::kOk);
  std::vector<std::string> keys;
  std::set<uint32_t> recs;
  for (int rc = r.Top(); rc == 0; rc = r.Skip(1)) {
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
class CrashEnv : public platform::EnvWrapper {
 public:
  explicit CrashEnv(int failRename) : EnvWrapper(platform::PosixEnv()), failRename_(failRename) {}
  platform::Status OpenFile(const std::string& p, unsigned f, std::unique_ptr<platform::File>* o) override {
    return crashed_ ? Crashed() : target()->OpenFile(p, f, o);
  }
  platform::Status RemoveFile(const std::string& p) override { return crashed_ ? Crashed() : target()->RemoveFile(p); }
  platform::Status RenameFile(const std::string& a, const std::string& b) override {
    if (crashed_ || ++renames_ == failRename_) {
      crashed_ = true;
      return Crashed();
    }
    return target()->RenameFile(a, b);
  }

 private:
  static platform::Status Crashed() { return platform::Status::Error(platform::Status::kIoError, 0, "crashed"); }
  int failRename_;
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
  for (int failAt : {1, 2}) {
    SCOPED_TRACE(failAt);
    cvtest::TempDir dir;
    {
      auto t = MakeClients(dir / "K.dbf", 40);
      std::unique_ptr<engine::Index> ix;
      ASSERT_EQ(engine::Index::Create(t.get(), "", {{"SSN_T", "SSN", "", false}}, &ix), engine::kOk);
      for (uint32_t r = 1; r <= 40; r += 4) {
        ASSERT_EQ(t->Go(r), engine::kOk);
        ASSERT_EQ(t->Delete(), engine::kOk);
      }
      CrashEnv crash(failAt);
      platform::SetDefaultEnv(&crash);
      EXPECT_NE(engine::PackTable(t.get(), ix.get()), engine::kOk);
      platform::SetDefaultEnv(nullptr);
    }
    // Failing the first rename (the table's) keeps the old pair; failing the
    // second (the index's) leaves the new table, whose index the open puts in.
    PackResult r = ReadBack(dir / "K.dbf");
    EXPECT_EQ(r.count, failAt == 1 ? 40u : 30u);
    EXPECT_EQ(r.walk.size(), r.count);
    EXPECT_FALSE(platform::DefaultEnv()->FileExists(dir / "K.dbf.pack"));
    EXPECT_FALSE(platform::DefaultEnv()->FileExists(dir / "K.cdx.pack"));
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

// ---- the C interface as the library calls it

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
  EXPECT_EQ(error4default(&c, -970, 60709), -970);
  EXPECT_EQ(c.errorCode, -970);
  EXPECT_EQ(code4initUndo(&c), 0);
  EXPECT_NE(code4initUndo(&c), 0);
  ASSERT_EQ(code4initLow(&c, nullptr, ENGINE4_VERSION, sizeof c, 0), 0);
  EXPECT_EQ(c.errDefaultUnique, 0);
  EXPECT_EQ(code4initUndo(&c), 0);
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
    int rc = engine::Index::Open(t.get(), "", &ix);
    if (rc != engine::kOk) {
      EXPECT_LT(rc, 0);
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
