// A record whose deletion flag is neither ' ' nor '*' (a flipped bit; in an
// encrypted table, a flipped bit anywhere in the record's first 16 bytes) is
// damaged: every read that would take it for a record says so, and nothing
// that rewrites the table or its index goes on over it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "damaged_record.h"
#include "engine/crypto.h"
#include "engine/errors.h"
#include "engine/index.h"
#include "engine/inspect.h"
#include "engine/pack.h"
#include "engine/relation.h"
#include "engine/table.h"
#include "engine_test_util.h"
#include "platform/os/env.h"

namespace {

using engine::Options;
using engine::Table;

const std::string kKey = "K3y-for-t3sts-16";
// A unique tag keeping the first of each key, and one with a FOR.
const std::vector<engine::TagDef> kTags = {{"NAME_T", "FILENAME", "", true, false},
                                           {"SSN_T", "SSN", ".NOT. DELETED()", false}};

// Few key rounds for the files these tests create, as the crash tests'
// host program takes them.
class FewKeyRounds {
 public:
  FewKeyRounds() { engine::UseKeyDerivationRounds(10); }
  ~FewKeyRounds() { engine::UseKeyDerivationRounds(0); }
};

// n records of 64 bytes, every fifth marked deleted, and a production index.
void MakeTable(const std::string& path, uint32_t n, const Options& o) {
  std::unique_ptr<Table> t;
  ASSERT_EQ(Table::Create(path, 0x03, {{"FILENAME", 'C', 12}, {"SSN", 'C', 9}, {"NOTES", 'C', 42}}, o, &t), engine::kOk);
  for (uint32_t i = 1; i <= n; ++i) {
    std::string r = t->BlankRecord();
    t->PutField(&r, 0, "TX" + std::to_string(i % 7));  // repeats of a unique key
    t->PutField(&r, 1, std::to_string(900000000 + i));
    ASSERT_EQ(t->Append(r), engine::kOk);
    if (i % 5 == 0) {
      ASSERT_EQ(t->Delete(), engine::kOk);
    }
  }
  std::unique_ptr<engine::Index> ix;
  ASSERT_EQ(engine::Index::Create(t.get(), "", kTags, &ix), engine::kOk);
  ASSERT_EQ(ix->Close(), engine::kOk);
  ASSERT_EQ(t->Close(), engine::kOk);
}

// Every file of a directory with its bytes.
std::map<std::string, std::string> Files(const cvtest::TempDir& dir) {
  std::vector<platform::DirEntry> entries;
  platform::DefaultEnv()->ListDirectory(dir.path(), &entries);
  std::map<std::string, std::string> out;
  for (const platform::DirEntry& e : entries)
    if (!e.isDirectory) out[e.name] = cvtest::ReadFile(dir / e.name);
  return out;
}

struct Damage {
  const char* what;
  bool encrypted;
  char flag;  // plain tables: the flag written; encrypted: a bit flipped instead
};
const Damage kDamages[] = {
    {"plain, flag A", false, 'A'},
    {"plain, flag 0x1A", false, '\x1a'},
    {"encrypted, one bit of the first block flipped", true, 0},
};

void DamageRecord(const std::string& path, uint32_t recno, const Damage& d) {
  if (d.encrypted) {
    // The test is only worth its name if the garbled flag would read as
    // neither live nor deleted: without the check the record is live.
    const std::string garbled = cvtest::FlipBitOfFirstBlock(path, recno, kKey);
    EXPECT_FALSE(engine::ValidDeletionFlag(garbled[0]));
  } else {
    cvtest::SetDeletionFlag(path, recno, d.flag);
  }
}

Options OptionsFor(const Damage& d) {
  Options o;
  if (d.encrypted) {
    o.key = kKey;
    o.encrypt = true;
  }
  return o;
}

TEST(EngineDamagedRecord, ReadsSaySoAndNothingIsRewrittenOverIt) {
  FewKeyRounds rounds;
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    cvtest::TempDir dir;
    const std::string path = dir / "T.dbf";
    const Options o = OptionsFor(d);
    MakeTable(path, 40, o);
    DamageRecord(path, 7, d);
    const auto files = Files(dir);

    std::unique_ptr<Table> t;
    ASSERT_EQ(Table::Open(path, o, &t), engine::kOk);
    // A walk reads every other record; the damaged one is made current
    // with its code, so that it can be shown, and is neither live nor deleted.
    for (uint32_t r = 1; r <= 40; ++r) EXPECT_EQ(t->Go(r).code(), r == 7 ? engine::kErrRecordDamaged : engine::kOk) << r;
    ASSERT_EQ(t->Go(7).code(), engine::kErrRecordDamaged);
    EXPECT_EQ(t->recNo(), 7u);
    EXPECT_FALSE(t->deleted());
    EXPECT_EQ(t->damagedRecord(), 7u);
    // Marked deleted it would go with the next pack.
    EXPECT_EQ(t->Delete().code(), engine::kErrRecordDamaged);
    std::string batch;
    engine::Status read = t->ReadRecords(1, 40, &batch);
    EXPECT_EQ(read.code(), engine::kErrRecordDamaged);
    EXPECT_NE(read.message().find("record 7 damaged"), std::string::npos) << read.message();
    EXPECT_EQ(t->ReadRecords(8, 33, &batch), engine::kOk);

    std::unique_ptr<engine::Index> ix;
    ASSERT_EQ(engine::Index::Open(t.get(), "", &ix), engine::kOk);
    EXPECT_EQ(engine::PackTable(t.get(), ix.get()).code(), engine::kErrRecordDamaged);
    ix.reset();
    std::unique_ptr<engine::Index> rebuilt;
    EXPECT_EQ(engine::Index::Create(t.get(), "", kTags, &rebuilt).code(), engine::kErrRecordDamaged);
    engine::Relation repeats(t.get());
    ASSERT_EQ(repeats.SetSort("FILENAME"), engine::kOk);
    uint32_t marked = 0;
    EXPECT_EQ(repeats.DeleteRepeats(&marked).code(), engine::kErrRecordDamaged);
    EXPECT_EQ(marked, 0u);
    ASSERT_EQ(t->Close(), engine::kOk);
    // Every byte as it was, and no temporary left.
    EXPECT_EQ(Files(dir), files);

    engine::TableSummary s;
    ASSERT_EQ(engine::SummarizeTable(path, o, &s), engine::kOk);
    EXPECT_EQ(s.damagedCount, 1u);
    EXPECT_EQ(s.firstDamagedRecord, 7u);
    EXPECT_EQ(s.deletedCount, 8u);
  }
}

// The build on threads reads the table in blocks, not a record at a time.
TEST(EngineDamagedRecord, ABuildOnThreadsStopsAtItToo) {
  cvtest::TempDir dir;
  const std::string path = dir / "T.dbf";
  MakeTable(path, 9000, Options());
  cvtest::SetDeletionFlag(path, 8999, 'A');
  const auto files = Files(dir);
  Options o;
  o.sortThreads = 2;
  o.threadedBuildRecords = 0;
  std::unique_ptr<Table> t;
  ASSERT_EQ(Table::Open(path, o, &t), engine::kOk);
  std::unique_ptr<engine::Index> ix;
  engine::Status built = engine::Index::Create(t.get(), "", kTags, &ix);
  EXPECT_EQ(built.code(), engine::kErrRecordDamaged);
  EXPECT_NE(built.message().find("record 8999 damaged"), std::string::npos) << built.message();
  ASSERT_EQ(t->Close(), engine::kOk);
  EXPECT_EQ(Files(dir), files);
}

// Records past the header's count and the end-of-file byte after the last
// record are not records: nothing is judged damaged there.
TEST(EngineDamagedRecord, WhatLiesPastTheCountIsNoRecord) {
  cvtest::TempDir dir;
  const std::string path = dir / "T.dbf";
  MakeTable(path, 10, Options());
  std::string bytes = cvtest::ReadFile(path);
  ASSERT_EQ(bytes.back(), '\x1a');
  bytes[4] = 8;  // records 9 and 10 lie past the count
  cvtest::WriteFile(path, bytes);
  cvtest::SetDeletionFlag(path, 10, '\0');
  engine::TableSummary s;
  ASSERT_EQ(engine::SummarizeTable(path, Options(), &s), engine::kOk);
  EXPECT_EQ(s.recordCount, 8u);
  EXPECT_EQ(s.storedRecordCount, 10u);
  EXPECT_EQ(s.damagedCount, 0u);
  std::unique_ptr<Table> t;
  ASSERT_EQ(Table::Open(path, Options(), &t), engine::kOk);
  std::string all;
  EXPECT_EQ(t->ReadRecords(1, 8, &all), engine::kOk);
  std::unique_ptr<engine::Index> ix;
  EXPECT_EQ(engine::Index::Create(t.get(), "", kTags, &ix), engine::kOk);
}

}  // namespace
