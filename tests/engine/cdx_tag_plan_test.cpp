// A tag planned from its sorted entries and laid out in pieces, in any
// order, is the file the bulk writer writes from the same keys: tree shapes
// from an empty leaf to deep trees of 240-byte keys, repeats left out or
// refused, wide record numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "cdx_test_util.h"
#include "engine/cdx_format.h"
#include "engine/cdx_tag_plan.h"

namespace engine::cdx {
namespace {

using cdxtest::KeyEntry;
using cdxtest::MemFile;
using cdxtest::TagKeys;
using cdxtest::TagSpecOf;

// Sorted keys of random lengths before their fill (so trailing fill and
// shared prefixes vary), each record once; `distinct` keys at most.
std::vector<KeyEntry> Keys(size_t n, size_t keyLength, uint8_t fill, uint32_t maxRec, uint32_t seed,
                           size_t distinct = 0) {
  std::mt19937 rng(seed);
  std::vector<std::string> pool;
  auto make = [&] {
    std::string k(keyLength, char(fill));
    size_t len = rng() % (keyLength + 1);
    for (size_t i = 0; i < len; ++i) k[i] = char(i < 2 ? 'A' + rng() % 3 : rng() % 256);
    return k;
  };
  for (size_t i = 0; i < distinct; ++i) pool.push_back(make());
  std::vector<KeyEntry> keys;
  std::set<uint32_t> recs;
  while (keys.size() < n) {
    uint32_t rec = 1 + rng() % maxRec;
    if (!recs.insert(rec).second) continue;
    keys.push_back(KeyEntry{distinct ? pool[rng() % distinct] : make(), rec});
  }
  std::sort(keys.begin(), keys.end(), [](const KeyEntry& a, const KeyEntry& b) {
    int c = std::memcmp(a.key.data(), b.key.data(), a.key.size());
    return c != 0 ? c < 0 : a.rec < b.rec;
  });
  return keys;
}

// The entries as the sorter holds them: key bytes, record number big-endian.
std::vector<uint8_t> Entries(const std::vector<KeyEntry>& keys, size_t keyLength) {
  std::vector<uint8_t> e(keys.size() * (keyLength + 4));
  for (size_t i = 0; i < keys.size(); ++i) {
    uint8_t* at = e.data() + i * (keyLength + 4);
    std::memcpy(at, keys[i].key.data(), keyLength);
    Put32BE(at + keyLength, keys[i].rec);
  }
  return e;
}

// What the writer is given for a unique tag: the first record of each key.
std::vector<KeyEntry> FirstOfEachKey(const std::vector<KeyEntry>& keys) {
  std::vector<KeyEntry> out;
  for (const KeyEntry& k : keys)
    if (out.empty() || out.back().key != k.key) out.push_back(k);
  return out;
}

// The tags planned, scanned in uneven parts, placed and laid out in chunks
// of random size, the chunks in random order.
Status WritePlanned(MemFile* f, const std::vector<TagKeys>& tags, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<uint8_t>> entries;
  std::vector<std::unique_ptr<TagPlan>> plans;
  Writer w(f);
  for (const TagKeys& t : tags) {
    entries.push_back(Entries(t.keys, t.tagSpec.keyLength));
    plans.push_back(std::make_unique<TagPlan>(t.tagSpec, false, entries.back().data(), t.keys.size()));
    for (size_t at = 0; at < t.keys.size();) {
      size_t n = std::min<size_t>(1 + rng() % 700, t.keys.size() - at);
      plans.back()->Scan(at, n);
      at += n;
    }
    Status s = plans.back()->Finish();
    if (!s.ok()) return s;
    uint32_t offset = 0;
    s = w.PlaceTag(t.tagSpec.name, plans.back()->bytes(), &offset);
    if (!s.ok()) return s;
    plans.back()->Place(offset);
    struct Piece {
      size_t first, end;
    };
    std::vector<Piece> pieces;
    for (size_t u = 0; u < plans.back()->units();) {
      size_t end = std::min(plans.back()->units(), u + 1 + rng() % 9);
      pieces.push_back({u, end});
      u = end;
    }
    std::shuffle(pieces.begin(), pieces.end(), rng);
    for (const Piece& p : pieces) {
      std::vector<uint8_t> bytes(TagPlan::UnitStart(p.end) - TagPlan::UnitStart(p.first), 0xEE);
      s = plans.back()->LayOut(p.first, p.end, bytes.data());
      if (!s.ok()) return s;
      if (!f->WriteAt(offset + TagPlan::UnitStart(p.first), bytes.data(), bytes.size()).ok())
        return Status(kErrWrite, "memory file");
    }
  }
  return w.Finish();
}

TEST(CdxTagPlan, LaysOutTheFileTheWriterWrites) {
  struct Case {
    const char* name;
    uint16_t keyLength;
    KeyType type;
    size_t keys;
    uint32_t maxRec;
    size_t distinct;  // 0: keys drawn at random
    bool unique;
  };
  const Case cases[] = {
      {"EMPTY", 12, KeyType::kCharacter, 0, 10, 0, false},
      {"NORECORDS", 12, KeyType::kCharacter, 0, 0, 0, false},
      {"ONE", 12, KeyType::kCharacter, 1, 10, 0, false},
      {"ONELEAF", 10, KeyType::kCharacter, 30, 100, 0, false},
      {"SHORT", 1, KeyType::kCharacter, 4000, 9000, 0, false},
      {"NUMBERS", 8, KeyType::kNumeric, 5000, 5000, 0, false},
      {"DEEP", 40, KeyType::kCharacter, 20000, 30000, 0, false},
      {"WIDE", 240, KeyType::kCharacter, 700, 1000, 0, false},
      {"WIDERECS", 12, KeyType::kCharacter, 3000, 2000000000u, 0, false},
      {"ALLEQUAL", 10, KeyType::kCharacter, 3000, 5000, 1, false},
      {"FEWKEYS", 12, KeyType::kCharacter, 6000, 8000, 40, false},
      {"UNIQUE", 12, KeyType::kCharacter, 6000, 8000, 900, true},
      {"UNIQUEONE", 20, KeyType::kCharacter, 500, 800, 1, true},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    TagKeys lead{TagSpecOf("LEAD", 6), Keys(300, 6, ' ', 400, 99)};
    lead.tagSpec.maxRecNo = 400;
    TagKeys t{TagSpecOf(c.name, c.keyLength, c.type), Keys(c.keys, c.keyLength, FillByte(c.type), c.maxRec, ++seed, c.distinct)};
    t.tagSpec.unique = c.unique;
    t.tagSpec.maxRecNo = c.maxRec;
    TagKeys given = t;
    if (c.unique) given.keys = FirstOfEachKey(t.keys);
    MemFile want, got;
    ASSERT_TRUE(cdxtest::WriteIndex(&want, {lead, given}).ok()) << c.name;
    Status s = WritePlanned(&got, {lead, t}, seed);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.message();
    EXPECT_TRUE(got.data == want.data) << c.name;
  }
}

// Trees of two-entry upper pages, key count by key count: every way a
// level's last page can be full, or not, when the tag ends.
TEST(CdxTagPlan, EveryTreeShapeOfWideKeys) {
  for (size_t n = 1; n <= 80; ++n) {
    TagKeys t{TagSpecOf("WIDE", 240), Keys(n, 240, ' ', 200, uint32_t(n))};
    t.tagSpec.maxRecNo = 200;
    MemFile want, got;
    ASSERT_TRUE(cdxtest::WriteIndex(&want, {t}).ok()) << n;
    ASSERT_TRUE(WritePlanned(&got, {t}, uint32_t(n)).ok()) << n;
    EXPECT_TRUE(got.data == want.data) << n;
  }
}

TEST(CdxTagPlan, FailsAsTheWriterFails) {
  // A repeat in a unique tag that refuses them: the first one, named by its record.
  std::vector<KeyEntry> keys = {{"AA", 3}, {"AB", 1}, {"AB", 5}, {"AC", 2}, {"AC", 4}};
  TagSpec tagSpec = TagSpecOf("U_T", 2);
  tagSpec.unique = true;
  tagSpec.maxRecNo = 5;
  std::vector<uint8_t> e = Entries(keys, 2);
  TagPlan refusing(tagSpec, true, e.data(), keys.size());
  refusing.Scan(3, 2);  // parts in any order
  refusing.Scan(0, 3);
  Status s = refusing.Finish();
  EXPECT_EQ(s.code(), kUnique);
  EXPECT_EQ(s.message(), Status(kUnique, "tag U_T, record 5").message());
  TagPlan keeping(tagSpec, false, e.data(), keys.size());
  keeping.Scan(0, keys.size());
  EXPECT_TRUE(keeping.Finish().ok());

  // The writer's own checks, and record numbers past the tag's largest.
  TagSpec badName = tagSpec;
  badName.name = "NAME-WITH-DASH";
  TagPlan named(badName, false, e.data(), keys.size());
  named.Scan(0, keys.size());
  EXPECT_EQ(named.Finish().code(), kErrParam);
  TagSpec small = tagSpec;
  small.maxRecNo = 4;
  TagPlan past(small, false, e.data(), keys.size());
  past.Scan(0, keys.size());
  EXPECT_EQ(past.Finish().code(), kErrParam);
}

}  // namespace
}  // namespace engine::cdx
