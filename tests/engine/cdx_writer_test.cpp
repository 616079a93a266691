// The bulk writer on shapes the reference files do not cover: empty and
// one-page trees, many levels, 240-byte keys, wide record numbers, keys
// that all repeat, a directory of many tags, refused input and write faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <random>
#include <set>

#include "cdx_test_util.h"
#include "engine/cdx_format.h"

namespace engine::cdx {
namespace {

using cdxtest::KeyEntry;
using cdxtest::MemFile;
using cdxtest::TagSpecOf;
using cdxtest::TagKeys;

std::unique_ptr<Reader> OpenMem(MemFile* f) {
  std::unique_ptr<Reader> r;
  Status s = Reader::Open(f, &r);
  EXPECT_TRUE(s.ok()) << s.message();
  return r;
}

// Walks the tag both ways, counts, seeks and checks the whole tree.
TreeCheck VerifyTag(Reader* r, const TagKeys& t) {
  const TagInfo* tag = r->FindTag(t.tagSpec.name);
  EXPECT_NE(tag, nullptr) << t.tagSpec.name;
  if (!tag) return {};
  uint8_t fill = FillByte(t.tagSpec.keyType);
  EXPECT_EQ(tag->keyLength(), t.tagSpec.keyLength);
  EXPECT_EQ(tag->unique(), t.tagSpec.unique);
  EXPECT_EQ(tag->descending(), t.tagSpec.descending);
  EXPECT_EQ(tag->keyExpression(), t.tagSpec.keyExpression);
  EXPECT_EQ(tag->forExpression(), t.tagSpec.forExpression);
  EXPECT_EQ(cdxtest::Walk(r, *tag, fill), t.keys);

  std::vector<KeyEntry> back;
  Cursor c(r, *tag, fill);
  Status s = c.Last();
  for (; s.ok() && c.valid(); s = c.Prev()) back.push_back(KeyEntry{std::string(c.key()), c.recNo()});
  EXPECT_TRUE(s.ok()) << s.message();
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, t.keys);

  uint64_t count = 0;
  EXPECT_TRUE(CountKeys(r, *tag, fill, &count).ok());
  EXPECT_EQ(count, t.keys.size());

  for (size_t i = 0; i < t.keys.size(); i += 1 + t.keys.size() / 64) {
    bool found = false;
    s = c.Seek(t.keys[i].key, t.keys[i].rec, &found);
    EXPECT_TRUE(s.ok() && found && c.valid()) << s.message();
    if (c.valid()) {
      EXPECT_EQ(c.recNo(), t.keys[i].rec);
    }
  }
  TreeCheck check;
  s = CheckTree(r, tag->header.root, tag->keyLength(), fill, &check);
  EXPECT_TRUE(s.ok()) << t.tagSpec.name << ": " << s.message();
  EXPECT_EQ(check.keys, t.keys.size());
  return check;
}

// Sorted random keys: a few distinct prefixes, trailing fill, repeats.
std::vector<KeyEntry> RandomKeys(size_t n, size_t keyLength, uint8_t fill, uint32_t maxRec, uint32_t seed,
                                 bool unique = false) {
  std::mt19937 rng(seed);
  std::vector<KeyEntry> keys;
  std::set<uint32_t> recs;
  std::set<std::string> seen;
  while (keys.size() < n) {
    std::string k(keyLength, static_cast<char>(fill));
    size_t len = rng() % (keyLength + 1);
    for (size_t i = 0; i < len; ++i) k[i] = static_cast<char>(i < 2 ? 'A' + rng() % 3 : rng() % 256);
    uint32_t rec = 1 + rng() % maxRec;
    if (!recs.insert(rec).second) continue;
    if (unique && !seen.insert(k).second) continue;
    keys.push_back(KeyEntry{k, rec});
  }
  // std::string compares as char; keys order as unsigned bytes.
  std::sort(keys.begin(), keys.end(), [](const KeyEntry& a, const KeyEntry& b) {
    int c = std::memcmp(a.key.data(), b.key.data(), a.key.size());
    return c != 0 ? c < 0 : a.rec < b.rec;
  });
  return keys;
}

Page ReadPageAt(Reader* r, uint32_t offset, size_t keyLength, uint8_t fill) {
  Page p;
  Status s = r->ReadPage(offset, keyLength, fill, &p);
  EXPECT_TRUE(s.ok()) << s.message();
  return p;
}

TEST(CdxWriter, EmptyTagIsOneEmptyRootLeaf) {
  MemFile f;
  TagKeys t{TagSpecOf("EMPTY_T", 12), {}};
  ASSERT_TRUE(cdxtest::WriteIndex(&f, {t}).ok());
  auto r = OpenMem(&f);
  TreeCheck check = VerifyTag(r.get(), t);
  EXPECT_EQ(check.levels, 1u);
  Page root = ReadPageAt(r.get(), r->tags()[0].header.root, 12, ' ');
  EXPECT_EQ(root.node.attributes, kAttrRoot | kAttrLeaf);
  EXPECT_EQ(root.count(), 0u);
  EXPECT_EQ(root.freeBytes, kPageSize - kLeafHeaderSize);
  Cursor c(r.get(), r->tags()[0], ' ');
  bool found = true;
  ASSERT_TRUE(c.Seek("X", 0, &found).ok());
  EXPECT_FALSE(found || c.valid());
}

TEST(CdxWriter, ShapesOfTree) {
  struct Case {
    const char* name;
    size_t keys, keyLength;
    KeyType type;
    uint32_t maxRec, hint;
    uint32_t minLevels, maxLevels;
  } cases[] = {
      {"ONEPAGE", 20, 12, KeyType::kCharacter, 1000, 1000, 1, 1},
      {"TWOLEVEL", 400, 12, KeyType::kCharacter, 1000, 0, 2, 2},
      {"KEY240", 1000, 240, KeyType::kCharacter, 5000, 0, 8, 12},
      {"NUMBERS", 20000, 8, KeyType::kNumeric, 100000, 100000, 2, 3},
      {"KEY1", 3000, 1, KeyType::kLogical, 3000, 0, 2, 3},
      {"WIDEREC", 3000, 12, KeyType::kCharacter, 0xFFFFFFFE, 0, 2, 3},
      {"WIDE240", 300, 240, KeyType::kCharacter, 0xFFFFFFFE, 0xFFFFFFFF, 5, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemFile f;
    TagKeys t{TagSpecOf(c.name, static_cast<uint16_t>(c.keyLength), c.type),
              RandomKeys(c.keys, c.keyLength, FillByte(c.type), c.maxRec, 7)};
    t.tagSpec.maxRecNo = c.hint;
    Status s = cdxtest::WriteIndex(&f, {t});
    ASSERT_TRUE(s.ok()) << s.message();
    auto r = OpenMem(&f);
    TreeCheck check = VerifyTag(r.get(), t);
    EXPECT_GE(check.levels, c.minLevels);
    EXPECT_LE(check.levels, c.maxLevels);
  }
}

TEST(CdxWriter, LeafBitWidthsFollowKeyLengthAndRecordNumbers) {
  struct Case {
    size_t keyLength;
    uint32_t maxRec;
    LeafLayout want;
  } cases[] = {
      {12, 1, {16, 4, 4, 3}},        {12, 65535, {16, 4, 4, 3}},   {12, 65536, {24, 4, 4, 4}},
      {16, 3000, {14, 5, 5, 3}},     {38, 3000, {12, 6, 6, 3}},    {38, 20000, {20, 6, 6, 4}},
      {10, 327680, {24, 4, 4, 4}},   {240, 1, {8, 8, 8, 3}},       {240, 0xFFFFFFFF, {32, 8, 8, 6}},
      {1, 0xFFFFFFFF, {32, 4, 4, 5}}, {8, 0xFFFFFFFF, {32, 4, 4, 5}}, {23, 0x7FFFFFFF, {32, 8, 8, 6}},
  };
  for (const Case& c : cases) {
    LeafLayout l = ChooseLeafLayout(c.keyLength, c.maxRec);
    EXPECT_EQ(l.recBits + l.dupBits + l.trailBits, 8 * l.entryBytes);
    EXPECT_EQ(std::make_tuple(l.recBits, l.dupBits, l.trailBits, l.entryBytes),
              std::make_tuple(c.want.recBits, c.want.dupBits, c.want.trailBits, c.want.entryBytes))
        << c.keyLength << " " << c.maxRec;
  }
}

TEST(CdxWriter, AllEqualKeys) {
  MemFile f;
  TagKeys t{TagSpecOf("SAME", 20), {}};
  for (uint32_t rec = 1; rec <= 5000; ++rec) t.keys.push_back(KeyEntry{"SAMEKEY             ", rec});
  TagKeys blanks{TagSpecOf("BLANKS", 10), {}};
  for (uint32_t rec = 1; rec <= 5000; ++rec) blanks.keys.push_back(KeyEntry{std::string(10, ' '), rec});
  ASSERT_TRUE(cdxtest::WriteIndex(&f, {t, blanks}).ok());
  auto r = OpenMem(&f);
  VerifyTag(r.get(), t);
  VerifyTag(r.get(), blanks);
  Cursor c(r.get(), *r->FindTag("SAME"), ' ');
  bool found = false;
  ASSERT_TRUE(c.Seek("SAMEKEY", 0, &found).ok());
  EXPECT_TRUE(found);
  EXPECT_EQ(c.recNo(), 1u);
  ASSERT_TRUE(c.Seek(t.keys[0].key, 4321, &found).ok());
  EXPECT_EQ(c.recNo(), 4321u);
  ASSERT_TRUE(c.Seek("SAMEKEZ", 0, &found).ok());
  EXPECT_FALSE(found || c.valid());
  ASSERT_TRUE(c.Seek("A", 0, &found).ok());
  EXPECT_FALSE(found);
  EXPECT_EQ(c.recNo(), 1u);
}

TEST(CdxWriter, SeekFindsTheFirstKeyAtOrAfter) {
  MemFile f;
  TagKeys t{TagSpecOf("RAND", 16), RandomKeys(3000, 16, ' ', 100000, 11)};
  ASSERT_TRUE(cdxtest::WriteIndex(&f, {t}).ok());
  auto r = OpenMem(&f);
  Cursor c(r.get(), r->tags()[0], ' ');
  std::mt19937 rng(5);
  for (int i = 0; i < 500; ++i) {
    std::string probe(1 + rng() % 16, ' ');
    for (char& ch : probe) ch = static_cast<char>(rng() % 4 == 0 ? 'A' + rng() % 3 : rng() % 256);
    auto want = std::find_if(t.keys.begin(), t.keys.end(), [&](const KeyEntry& e) {
      return std::memcmp(e.key.data(), probe.data(), probe.size()) >= 0;
    });
    bool found = false;
    ASSERT_TRUE(c.Seek(probe, 0, &found).ok());
    if (want == t.keys.end()) {
      EXPECT_FALSE(c.valid());
    } else {
      ASSERT_TRUE(c.valid());
      EXPECT_EQ(c.recNo(), want->rec);
      EXPECT_EQ(found, std::memcmp(want->key.data(), probe.data(), probe.size()) == 0);
    }
  }
}

TEST(CdxWriter, ManyTagsSpanSeveralDirectoryPages) {
  MemFile f;
  std::vector<TagKeys> tags;
  for (int i = 0; i < 120; ++i) {
    TagKeys t{TagSpecOf("T" + std::to_string(1000 + i * 7 % 1000) + "_X", 8), RandomKeys(40, 8, ' ', 500, i)};
    t.tagSpec.forExpression = i % 2 ? ".NOT. DELETED()" : "";
    t.tagSpec.unique = false;
    tags.push_back(t);
  }
  Status s = cdxtest::WriteIndex(&f, tags);
  ASSERT_TRUE(s.ok()) << s.message();
  auto r = OpenMem(&f);
  ASSERT_EQ(r->tags().size(), tags.size());
  for (size_t i = 1; i < r->tags().size(); ++i) EXPECT_LT(r->tags()[i - 1].name, r->tags()[i].name);
  for (const TagKeys& t : tags) VerifyTag(r.get(), t);
  TagHeader dir;
  ASSERT_TRUE(ParseTagHeader(reinterpret_cast<const uint8_t*>(f.data.data()), f.data.size(), &dir).ok());
  TreeCheck check;
  ASSERT_TRUE(CheckTree(r.get(), dir.root, kDirectoryKeyLength, ' ', &check).ok());
  EXPECT_GE(check.levels, 2u);
  EXPECT_EQ(check.keys, tags.size());
}

TEST(CdxWriter, FlagsAndExpressionsReachTheHeader) {
  MemFile f;
  TagKeys a{TagSpecOf("lower_case", 4), {{"AAAA", 1}, {"BBBB", 2}}};
  a.tagSpec.unique = true;
  a.tagSpec.descending = true;
  a.tagSpec.forExpression = "!DELETED()";
  a.tagSpec.keyExpression = "UPPER(LEFT(NAME,4))";
  ASSERT_TRUE(cdxtest::WriteIndex(&f, {a}).ok());
  auto r = OpenMem(&f);
  ASSERT_EQ(r->tags().size(), 1u);
  EXPECT_EQ(r->tags()[0].name, "LOWER_CASE");
  EXPECT_EQ(r->tags()[0].header.options, kOptCompact | kOptCompound | kOptUnique | kOptHasFor);
  a.tagSpec.name = "LOWER_CASE";
  VerifyTag(r.get(), a);
}

TEST(CdxWriter, RefusesBadInput) {
  auto run = [](std::function<Status(Writer&)> body) {
    MemFile f;
    Writer w(&f);
    return body(w).code();
  };
  auto withKeys = [&](TagSpec tagSpec, std::vector<KeyEntry> keys) {
    return run([&](Writer& w) {
      Status s = w.BeginTag(tagSpec);
      for (size_t i = 0; s.ok() && i < keys.size(); ++i) s = w.Add(keys[i].key, keys[i].rec);
      return s.ok() ? w.EndTag() : s;
    });
  };
  TagSpec uniq = TagSpecOf("U", 2);
  uniq.unique = true;
  TagSpec longExpr = TagSpecOf("L", 2);
  longExpr.keyExpression = std::string(300, 'A');
  longExpr.forExpression = std::string(220, 'B');
  TagSpec noExpr = TagSpecOf("E", 2);
  noExpr.keyExpression = "";
  struct Case {
    const char* what;
    int got, want;
  } cases[] = {
      {"key before the one before", withKeys(TagSpecOf("A", 2), {{"BB", 1}, {"AA", 2}}), kErrParam},
      {"equal key, lower record", withKeys(TagSpecOf("A", 2), {{"AA", 5}, {"AA", 4}}), kErrParam},
      {"equal key and record", withKeys(TagSpecOf("A", 2), {{"AA", 5}, {"AA", 5}}), kErrParam},
      {"repeat in unique tag", withKeys(uniq, {{"AA", 1}, {"AA", 2}}), kUnique},
      {"record number 0", withKeys(TagSpecOf("A", 2), {{"AA", 0}}), kErrParam},
      {"key of wrong length", withKeys(TagSpecOf("A", 2), {{"AAA", 1}}), kErrParam},
      {"empty name", withKeys(TagSpecOf("", 2), {}), kErrParam},
      {"name of 11", withKeys(TagSpecOf("ABCDEFGHIJK", 2), {}), kErrParam},
      {"name with blank", withKeys(TagSpecOf("A B", 2), {}), kErrParam},
      {"key length 0", withKeys(TagSpecOf("A", 0), {}), kErrParam},
      {"key length 241", withKeys(TagSpecOf("A", 241), {}), kErrParam},
      {"expressions too long", withKeys(longExpr, {}), kErrParam},
      {"no key expression", withKeys(noExpr, {}), kErrParam},
      {"repeated name", run([](Writer& w) {
         Status s = w.BeginTag(TagSpecOf("abc", 2));
         if (s.ok()) s = w.EndTag();
         return s.ok() ? w.BeginTag(TagSpecOf("ABC", 2)) : s;
       }),
       kErrParam},
      {"add without tag", run([](Writer& w) { return w.Add("AA", 1); }), kErrParam},
      {"finish inside a tag", run([](Writer& w) {
         Status s = w.BeginTag(TagSpecOf("A", 2));
         return s.ok() ? w.Finish() : s;
       }),
       kErrParam},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(CdxWriter, WritesWholeAlignedPagesInLargeWrites) {
  MemFile f;
  TagKeys a{TagSpecOf("BIG", 12), RandomKeys(100000, 12, ' ', 200000, 3)};
  TagKeys b{TagSpecOf("NUM", 8, KeyType::kNumeric), {}};
  for (uint32_t i = 1; i <= 100000; ++i) b.keys.push_back(KeyEntry{NumberKey(i * 0.25), i});
  Status s = cdxtest::WriteIndex(&f, {a, b}, WriterOptions{1 << 20});
  ASSERT_TRUE(s.ok()) << s.message();
  size_t pages = f.data.size() / kPageSize;
  for (auto [offset, n] : f.writes) {
    EXPECT_EQ(offset % kPageSize, 0u);
    EXPECT_EQ(n % kPageSize, 0u);
  }
  EXPECT_LT(f.writes.size(), pages / 10) << pages << " pages";
  auto r = OpenMem(&f);
  VerifyTag(r.get(), a);
  VerifyTag(r.get(), b);
}

TEST(CdxWriter, WriteFailureIsReportedAndSticks) {
  for (int after : {0, 1, 3}) {
    MemFile f;
    f.failWritesAfter = after;
    Writer w(&f, WriterOptions{8 * kPageSize});
    Status s = w.BeginTag(TagSpecOf("A", 12));
    std::vector<KeyEntry> keys = RandomKeys(5000, 12, ' ', 10000, 1);
    for (size_t i = 0; s.ok() && i < keys.size(); ++i) s = w.Add(keys[i].key, keys[i].rec);
    if (s.ok()) s = w.EndTag();
    if (s.ok()) s = w.Finish();
    EXPECT_EQ(s.code(), kErrWrite) << after;
    EXPECT_EQ(w.Finish().code(), kErrWrite);
  }
}

class VectorSource : public KeySource {
 public:
  explicit VectorSource(const std::vector<KeyEntry>& keys) : keys_(keys) {}
  Status Next(std::string_view* key, uint32_t* recNo, bool* end) override {
    *end = i_ == keys_.size();
    if (!*end) {
      *key = keys_[i_].key;
      *recNo = keys_[i_].rec;
      ++i_;
    }
    return Status::Ok();
  }

 private:
  const std::vector<KeyEntry>& keys_;
  size_t i_ = 0;
};

TEST(CdxWriter, PullsKeysFromASource) {
  MemFile f;
  TagKeys t{TagSpecOf("PULLED", 20), RandomKeys(2000, 20, ' ', 5000, 9)};
  Writer w(&f);
  VectorSource src(t.keys);
  ASSERT_TRUE(w.WriteTag(t.tagSpec, &src).ok());
  EXPECT_EQ(w.keyCount(), t.keys.size());
  ASSERT_TRUE(w.Finish().ok());
  auto r = OpenMem(&f);
  VerifyTag(r.get(), t);
}

}  // namespace
}  // namespace engine::cdx
