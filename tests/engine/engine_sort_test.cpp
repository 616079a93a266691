// The key sorter against a plain reference sort, in memory and through
// spilled runs, and an index built through an external merge against the
// same index built in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "engine/cdx_key.h"
#include "engine/errors.h"
#include "engine/index.h"
#include "engine/sorter.h"
#include "engine/table.h"
#include "platform/os/env_wrapper.h"
#include "engine_test_util.h"

namespace {

using Entry = std::pair<std::string, uint32_t>;

struct KeyCase {
  const char* what;
  size_t keyLength;
  uint32_t distinct;   // distinct key values (0: every key random)
  size_t sharedPrefix; // leading bytes every key has in common
};

std::vector<Entry> MakeEntries(const KeyCase& c, uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> recnos(n);
  for (uint32_t i = 0; i < n; ++i) recnos[i] = i + 1;
  std::shuffle(recnos.begin(), recnos.end(), rng);  // equal keys must still come out by record
  std::vector<Entry> out;
  for (uint32_t i = 0; i < n; ++i) {
    std::string key(c.keyLength, 'A');
    uint32_t v = c.distinct ? rng() % c.distinct : rng();
    std::mt19937 bytes(v);
    for (size_t k = c.sharedPrefix; k < c.keyLength; ++k) key[k] = char(c.distinct ? 'a' + bytes() % 4 : bytes());
    out.emplace_back(key, recnos[i]);
  }
  return out;
}

TEST(EngineSorter, OrderMatchesReferenceInMemoryAndThroughRuns) {
  const KeyCase cases[] = {
      {"one byte, two values", 1, 2, 0},
      {"random binary keys", 9, 0, 0},
      {"few values behind a long shared prefix", 40, 30, 32},
      {"240-byte keys all equal", 240, 1, 0},
      {"many repeats", 12, 700, 3},
  };
  cvtest::TempDir dir;
  for (const KeyCase& c : cases) {
    std::vector<Entry> entries = MakeEntries(c, 6000, 7);
    std::vector<Entry> expected = entries;
    std::sort(expected.begin(), expected.end());
    for (uint64_t limit : {uint64_t(1) << 30, uint64_t(64) * 1024}) {
      engine::KeySorter s(c.keyLength, limit, dir.path());
      s.Reserve(entries.size());
      for (const Entry& e : entries)
        ASSERT_EQ(s.Add(reinterpret_cast<const uint8_t*>(e.first.data()), e.second), engine::kOk);
      if (limit < (1u << 20) && c.keyLength * entries.size() > limit) {
        EXPECT_GT(s.runsSpilled(), 0u) << c.what;
      }
      ASSERT_EQ(s.Finish(), engine::kOk);
      std::vector<Entry> got;
      for (;;) {
        const uint8_t* key;
        uint32_t recno;
        bool end;
        ASSERT_EQ(s.Next(&key, &recno, &end), engine::kOk);
        if (end) break;
        got.emplace_back(std::string(reinterpret_cast<const char*>(key), c.keyLength), recno);
      }
      EXPECT_TRUE(got == expected) << c.what << " with a limit of " << limit;
    }
  }
}

std::vector<Entry> SortedOut(engine::KeySorter* s, size_t keyLength) {
  std::vector<Entry> got;
  EXPECT_EQ(s->Finish(), engine::kOk);
  for (;;) {
    const uint8_t* key;
    uint32_t recno;
    bool end;
    EXPECT_EQ(s->Next(&key, &recno, &end), engine::kOk);
    if (end) break;
    got.emplace_back(std::string(reinterpret_cast<const char*>(key), keyLength), recno);
  }
  return got;
}

// The sort split in parts (its first pass, then each part, in any order, as
// threads would take them) gives the reference order, and Rewind gives it again.
TEST(EngineSorter, SortInPartsMatchesReference) {
  const KeyCase cases[] = {
      {"one byte, two values", 1, 2, 0},
      {"random binary keys", 9, 0, 0},
      {"few values behind a long shared prefix", 40, 30, 32},
      {"240-byte keys all equal", 240, 1, 0},
      {"many repeats", 12, 700, 3},
  };
  cvtest::TempDir dir;
  for (const KeyCase& c : cases) {
    for (bool inOrder : {false, true}) {
      std::vector<Entry> entries = MakeEntries(c, 6000, 9);
      std::vector<Entry> expected = entries;
      std::sort(expected.begin(), expected.end());
      if (inOrder) entries = expected;  // no parts left: the first pass sees it sorted
      engine::KeySorter s(c.keyLength, uint64_t(1) << 30, dir.path());
      for (const Entry& e : entries)
        ASSERT_EQ(s.Add(reinterpret_cast<const uint8_t*>(e.first.data()), e.second), engine::kOk);
      std::vector<engine::KeySorter::SortPart> parts = s.SplitSort();
      if (inOrder) {
        EXPECT_TRUE(parts.empty()) << c.what;
      }
      for (size_t i = parts.size(); i-- > 0;) s.SortOnePart(parts[i]);
      EXPECT_TRUE(SortedOut(&s, c.keyLength) == expected) << c.what << (inOrder ? ", in order" : "");
      ASSERT_EQ(s.Rewind(), engine::kOk);
      std::vector<Entry> again;
      for (;;) {
        const uint8_t* key;
        uint32_t recno;
        bool end;
        ASSERT_EQ(s.Next(&key, &recno, &end), engine::kOk);
        if (end) break;
        again.emplace_back(std::string(reinterpret_cast<const char*>(key), c.keyLength), recno);
      }
      EXPECT_TRUE(again == expected) << c.what;
    }
  }
}

// Keys that arrive already in order but for a tail (records added or changed
// later) take a shortcut: the tail is sorted alone and merged in. Every shape
// of tail must still come out in the reference order.
TEST(EngineSorter, InputInOrderButForATailComesOutInOrder) {
  struct Shape {
    const char* what;
    size_t keyLength;
    uint32_t inOrder;  // leading entries in key order
    uint32_t tail;     // then entries repeating earlier keys, shuffled
  };
  const Shape shapes[] = {
      {"all in order", 12, 5000, 0},
      {"a 1% tail", 12, 5000, 50},
      {"a tail of 40%", 9, 3000, 2000},
      {"a tail longer than the part in order", 9, 2000, 3000},
      {"a tail too large to merge in memory", 240, 20000, 18000},
  };
  cvtest::TempDir dir;
  for (const Shape& sh : shapes) {
    std::mt19937 rng(11);
    std::vector<Entry> entries;
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < sh.inOrder; ++i) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "TX%06u", i / 2);  // pairs of equal keys
      keys.push_back(engine::cdx::CharacterKey(buf, sh.keyLength));
      entries.emplace_back(keys.back(), i + 1);
    }
    std::vector<Entry> tail;
    for (uint32_t i = 0; i < sh.tail; ++i) tail.emplace_back(keys[rng() % keys.size()], sh.inOrder + i + 1);
    std::shuffle(tail.begin(), tail.end(), rng);
    entries.insert(entries.end(), tail.begin(), tail.end());
    std::vector<Entry> expected = entries;
    std::sort(expected.begin(), expected.end());
    for (uint64_t limit : {uint64_t(1) << 30, uint64_t(64) * 1024}) {
      engine::KeySorter s(sh.keyLength, limit, dir.path());
      for (const Entry& e : entries)
        ASSERT_EQ(s.Add(reinterpret_cast<const uint8_t*>(e.first.data()), e.second), engine::kOk);
      EXPECT_TRUE(SortedOut(&s, sh.keyLength) == expected) << sh.what << " with a limit of " << limit;
    }
  }
  // In reverse order: the first comparison sends it to the full sort.
  std::vector<Entry> reversed;
  for (uint32_t i = 0; i < 3000; ++i) reversed.emplace_back(engine::cdx::CharacterKey(std::to_string(100000 - i), 8), i + 1);
  std::vector<Entry> expected = reversed;
  std::sort(expected.begin(), expected.end());
  engine::KeySorter s(8, uint64_t(1) << 30, dir.path());
  for (const Entry& e : reversed) ASSERT_EQ(s.Add(reinterpret_cast<const uint8_t*>(e.first.data()), e.second), engine::kOk);
  EXPECT_TRUE(SortedOut(&s, 8) == expected);
}

// A run's name goes as soon as it is created: a run killed while it sorts
// leaves nothing behind, and the merge still reads every run.
TEST(EngineSorter, SpilledRunsHaveNoNameWhileInUse) {
  cvtest::TempDir dir;
  const KeyCase c{"random keys", 16, 0, 0};
  std::vector<Entry> entries = MakeEntries(c, 20000, 11);
  std::vector<Entry> expected = entries;
  std::sort(expected.begin(), expected.end());
  engine::KeySorter s(c.keyLength, 64 * 1024, dir.path());
  for (const Entry& e : entries)
    ASSERT_EQ(s.Add(reinterpret_cast<const uint8_t*>(e.first.data()), e.second), engine::kOk);
  ASSERT_GT(s.runsSpilled(), 2u);
  std::vector<platform::DirEntry> listed;
  platform::SystemEnv()->ListDirectory(dir.path(), &listed);
  EXPECT_TRUE(listed.empty()) << listed.size() << " run files named in the temporary directory";
  EXPECT_TRUE(SortedOut(&s, c.keyLength) == expected);
}

// Passes everything to the real Env and counts the sort runs created.
class RunCountingEnv : public platform::EnvWrapper {
 public:
  RunCountingEnv() : EnvWrapper(platform::SystemEnv()) { platform::SetDefaultEnv(this); }
  ~RunCountingEnv() override { platform::SetDefaultEnv(nullptr); }
  int runsCreated = 0;

  platform::Status CreateTempFile(const std::string& dir, const std::string& prefix,
                                  std::unique_ptr<platform::File>* out) override {
    if (prefix.find("cvxsort") != std::string::npos) ++runsCreated;
    return target()->CreateTempFile(dir, prefix, out);
  }
};

TEST(EngineSorter, IndexThroughExternalMergeIsByteIdenticalToInMemoryBuild) {
  cvtest::TempDir dir;
  RunCountingEnv env;
  engine::Options o;
  o.tempDirectory = dir.path();
  std::unique_ptr<engine::Table> t;
  ASSERT_EQ(engine::Table::Create(dir / "BIG.dbf", 0x03,
                                  {{"FILENAME", 'C', 12}, {"STATE", 'C', 2}, {"SSN", 'C', 9},
                                   {"AMOUNT", 'N', 10, 2}, {"FILED", 'D', 8}, {"GUID", 'C', 38}},
                                  o, &t),
            engine::kOk);
  const uint32_t n = 30000;
  char buf[64];
  for (uint32_t i = 1; i <= n; ++i) {
    std::string r = t->BlankRecord();
    uint32_t h = i * 2654435761u;
    if (i % 20 == 0) r[0] = '*';
    std::snprintf(buf, sizeof buf, "TX%08u", h % (n / 3));  // about three records per name
    t->PutField(&r, 0, buf);
    t->PutField(&r, 1, h % 3 ? "CA" : "TX");
    std::snprintf(buf, sizeof buf, "%09u", (h >> 5) % 1000000000u);
    t->PutField(&r, 2, buf);
    std::snprintf(buf, sizeof buf, "%.2f", double(int(h % 200000) - 100000) / 100.0);
    t->PutField(&r, 3, buf);
    std::snprintf(buf, sizeof buf, "20%02u%02u%02u", 10 + h % 15, 1 + h % 12, 1 + h % 28);
    t->PutField(&r, 4, buf);
    std::snprintf(buf, sizeof buf, "{%08X-4A1B-4C2D-8E3F-%012u}", i, h);
    t->PutField(&r, 5, buf);
    ASSERT_EQ(t->Append(r), engine::kOk);
  }
  ASSERT_EQ(t->Close(), engine::kOk);
  const std::vector<engine::TagDef> tags = {
      {"FILENAME_T", "FILENAME", ".NOT. DELETED()", false},
      {"BYSTATE_T", "FILENAME+STATE", ".NOT. DELETED()", true, false},
      {"SSN_T", "SSN", "", false},
      {"AMOUNT_T", "AMOUNT", "", false, true, true},
      {"FILED_T", "FILED", "AMOUNT > 0", false},
      {"GUID_T", "GUID", "", true, false},
  };

  ASSERT_EQ(engine::Table::Open(dir / "BIG.dbf", o, &t), engine::kOk);
  std::unique_ptr<engine::Index> ix;
  ASSERT_EQ(engine::Index::Create(t.get(), dir / "memory.cdx", tags, &ix), engine::kOk);
  EXPECT_EQ(env.runsCreated, 0);
  ix.reset();
  t.reset();

  o.sortMemoryLimit = 256 * 1024;  // a fraction of the keys: every tag spills
  ASSERT_EQ(engine::Table::Open(dir / "BIG.dbf", o, &t), engine::kOk);
  ASSERT_EQ(engine::Index::Create(t.get(), dir / "merged.cdx", tags, &ix), engine::kOk);
  EXPECT_GE(env.runsCreated, int(2 * tags.size()));
  uint64_t keys = 0;
  ASSERT_EQ(ix->CountKeys("GUID_T", &keys), engine::kOk);
  EXPECT_EQ(keys, n);
  ix.reset();
  t.reset();

  // Tags sorted on the engine's own threads, as a host's context may ask.
  o.sortMemoryLimit = 256ull << 20;
  o.sortThreads = 4;
  ASSERT_EQ(engine::Table::Open(dir / "BIG.dbf", o, &t), engine::kOk);
  ASSERT_EQ(engine::Index::Create(t.get(), dir / "threads.cdx", tags, &ix), engine::kOk);
  ix.reset();
  t.reset();

  std::string inMemory = cvtest::ReadFile(dir / "memory.cdx");
  ASSERT_GT(inMemory.size(), 100000u);
  EXPECT_TRUE(inMemory == cvtest::ReadFile(dir / "merged.cdx"));
  EXPECT_TRUE(inMemory == cvtest::ReadFile(dir / "threads.cdx"));
  // The runs went and took their keys with them.
  std::vector<platform::DirEntry> entries;
  platform::SystemEnv()->ListDirectory(dir.path(), &entries);
  for (const auto& e : entries) EXPECT_EQ(e.name.find("cvxsort"), std::string::npos) << e.name;
}

}  // namespace
