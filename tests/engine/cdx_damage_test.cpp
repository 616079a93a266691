// Damaged index files: every read is bounds checked, so a broken header,
// page or link is a clear kCorrupt (or kUnsupported), never a crash, an
// endless walk or a read outside the file.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "cdx_test_util.h"
#include "engine/cdx_format.h"

namespace engine::cdx {
namespace {

using cdxtest::KeyEntry;
using cdxtest::MemFile;

// The keys of the sample index: character keys with shared prefixes and
// trailing blanks, in two tags of different depth.
std::vector<cdxtest::TagKeys> SampleTags() {
  std::vector<cdxtest::TagKeys> tags;
  cdxtest::TagKeys a{cdxtest::TagSpecOf("CHARS", 12), {}};
  for (uint32_t i = 1; i <= 3000; ++i) {
    char buf[16];
    // 7 and 3001 share no factor, so the 3000 numbers are distinct and never 0. They are out of
    // record order: record 1 gets 7, record 429 gets 3003 % 3001 = 2.
    std::snprintf(buf, sizeof buf, "K%06u", i * 7 % 3001);
    a.keys.push_back(KeyEntry{CharacterKey(buf, 12), i});
  }
  // The keys go to the index writer in key order. Comparing the key alone is enough because no two
  // are equal.
  std::sort(a.keys.begin(), a.keys.end(), [](auto& x, auto& y) { return x.key < y.key; });
  cdxtest::TagKeys b{cdxtest::TagSpecOf("DEEP", 100), {}};
  for (uint32_t i = 1; i <= 400; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "D%05u", i);
    // Each key has 72 characters of text (6 + 60 + 6) before the blanks. With 100 byte keys an
    // interior entry takes 108 bytes, so few fit on a 512 byte page and 400 keys already need
    // several levels. The numbers rise with i, so no sort is needed.
    b.keys.push_back(KeyEntry{CharacterKey(std::string(buf) + std::string(60, 'x') + buf, 100), i});
  }
  tags.push_back(a);
  tags.push_back(b);
  return tags;
}

// File offsets of the pages that the damage cases aim at. They hold for any undamaged copy of the
// base file.
struct Layout {
  uint32_t tagHeader;  // of CHARS
  uint32_t root;       // interior root of CHARS
  uint32_t leaf;       // first leaf of CHARS
  uint32_t leaf2;      // the leaf after it
  uint32_t deepRoot;
};

const MemFile& Base(Layout* layout) {
  static MemFile base;
  static Layout l;
  // The index is built on the first call and kept for later ones. Callers that want to damage it
  // must copy it first, or the other tests would start from a broken file.
  if (base.data.empty()) {
    EXPECT_TRUE(cdxtest::WriteIndex(&base, SampleTags()).ok());
    std::unique_ptr<Reader> r;
    EXPECT_TRUE(Reader::Open(&base, &r).ok());
    const TagInfo* t = r->FindTag("CHARS");
    l.tagHeader = t->headerOffset;
    l.root = t->header.root;
    Page p;
    EXPECT_TRUE(r->ReadPage(l.root, 12, ' ', &p).ok());
    EXPECT_FALSE(p.leaf);
    uint32_t off = l.root;
    // Following child 0 from the root leads to the leftmost leaf, whatever the depth. Its right
    // link then gives the second leaf.
    while (!p.leaf) {
      off = p.children[0];
      EXPECT_TRUE(r->ReadPage(off, 12, ' ', &p).ok());
    }
    l.leaf = off;
    l.leaf2 = p.node.right;
    l.deepRoot = r->FindTag("DEEP")->header.root;
  }
  *layout = l;
  return base;
}

// The offset is not checked, and the pointer is good only until the string is resized.
uint8_t* At(std::string& d, size_t offset) { return reinterpret_cast<uint8_t*>(d.data()) + offset; }

// Sets one field of leaf entry i (0 record, 1 duplicate, 2 trailing count).
void SetLeafField(std::string& d, uint32_t page, size_t i, int field, uint32_t value) {
  uint8_t* p = At(d, page);
  // The leaf header gives the widths in bits of the record number, duplicate count and trailing
  // count, then the size of an entry in bytes. Entries can therefore be patched without knowing
  // the widths the writer chose.
  unsigned R = p[20], D = p[21], T = p[22], N = p[23];
  uint8_t* e = p + kLeafHeaderSize + i * N;
  uint64_t v = 0;
  for (unsigned b = 0; b < N; ++b) v |= uint64_t{e[b]} << (8 * b);
  // The record number sits in the lowest bits, the duplicate count above it, the trailing count on
  // top. With widths 16, 4 and 4, field 1 has shift 16 and mask 0xF0000.
  unsigned shift = field == 0 ? 0 : field == 1 ? R : R + D;
  unsigned bits = field == 0 ? R : field == 1 ? D : T;
  uint64_t mask = ((uint64_t{1} << bits) - 1) << shift;
  // Bits of the value that do not fit the field are dropped, so the neighbouring fields keep their
  // contents.
  v = (v & ~mask) | ((uint64_t{value} << shift) & mask);
  for (unsigned b = 0; b < N; ++b) e[b] = static_cast<uint8_t>(v >> (8 * b));
}

// Opens the file and uses every tag every way; the first failure, or Ok.
Status Exercise(MemFile* f) {
  std::unique_ptr<Reader> r;
  Status s = Reader::Open(f, &r);
  if (!s.ok()) return s;
  for (const TagInfo& tag : r->tags()) {
    Cursor c(r.get(), tag, ' ');
    size_t n = 0;
    // A walk ends with an Ok status and a cursor that is no longer valid; a failure ends it
    // through s, which is why s is tested again after the loop. The cap is far above the 3000 keys
    // of the larger tag, so reaching it means the links form a loop.
    for (s = c.First(); s.ok() && c.valid(); s = c.Next())
      if (++n > 1000000) return Status(kErrParam, "walk did not end");
    if (!s.ok()) return s;
    n = 0;
    for (s = c.Last(); s.ok() && c.valid(); s = c.Prev())
      if (++n > 1000000) return Status(kErrParam, "walk did not end");
    if (!s.ok()) return s;
    uint64_t count = 0;
    if (!(s = CountKeys(r.get(), tag, ' ', &count)).ok()) return s;
    bool found = false;
    if (!(s = c.Seek("K0015", 0, &found)).ok()) return s;
    // A key of 0xFF bytes sorts after every sample key, so this seek heads for the right edge of
    // the tree, away from where the first one lands in CHARS.
    if (!(s = c.Seek(std::string(tag.keyLength(), '\xFF'), 0, &found)).ok()) return s;
    TreeCheck check;
    // Checks the tree from its root as a whole, after the walks and seeks have used it piece by
    // piece.
    if (!(s = CheckTree(r.get(), tag.header.root, tag.keyLength(), ' ', &check)).ok()) return s;
  }
  return Status::Ok();
}

TEST(CdxDamage, SampleIsSound) {
  Layout l;
  MemFile f = Base(&l);
  Status s = Exercise(&f);
  EXPECT_TRUE(s.ok()) << s.message();
  // Besides showing that the undamaged file passes, this makes sure a second leaf exists: the back
  // link case writes at leaf2 + 4.
  EXPECT_NE(l.leaf2, kNoPage);
}

TEST(CdxDamage, EachDamageIsReported) {
  struct Case {
    const char* what;
    // Changes a private copy of the file. Interior entries follow a 12 byte page header and hold
    // the key, a 4 byte record number and a 4 byte child offset, high byte first. The first child
    // is thus at 12 + 12 + 4 for CHARS and at 12 + 100 + 4 for DEEP. Leaf key text is packed from
    // the page end backwards, so byte 511 is the last character of the first key: turning
    // K000001's 1 into 0xFF puts it after K000002.
    std::function<void(std::string&, const Layout&)> damage;
    int want = kErrIndex;
  } cases[] = {
      {"file shorter than the directory", [](std::string& d, const Layout&) { d.resize(1000); }},
      {"file cut inside the trees", [](std::string& d, const Layout&) { d.resize(d.size() / 2 + 100); }},
      {"directory root past the end", [](std::string& d, const Layout&) { Put32(At(d, 0), d.size() + 512); }},
      {"directory root unaligned", [](std::string& d, const Layout&) { Put32(At(d, 0), 1025); }},
      {"directory without structure flag", [](std::string& d, const Layout&) { d[14] = 0x60; }},
      {"directory names a header past the end",
       [](std::string& d, const Layout&) { SetLeafField(d, kDirectoryRootOffset, 0, 0, 0xFE00); }},
      {"directory names an unaligned header",
       [](std::string& d, const Layout&) { SetLeafField(d, kDirectoryRootOffset, 1, 0, 1537); }},
      {"two tags share a header",
       [](std::string& d, const Layout& l) { SetLeafField(d, kDirectoryRootOffset, 1, 0, l.tagHeader); }},
      {"tag key length 0", [](std::string& d, const Layout& l) { Put16(At(d, l.tagHeader + 12), 0); }},
      {"tag key length 241", [](std::string& d, const Layout& l) { Put16(At(d, l.tagHeader + 12), 241); }},
      {"tag root unaligned", [](std::string& d, const Layout& l) { Put32(At(d, l.tagHeader), l.root + 4); }},
      {"tag not in compact format", [](std::string& d, const Layout& l) { d[l.tagHeader + 14] = 0x40; },
       kErrIndex},
      {"key expression outside the pool",
       [](std::string& d, const Layout& l) {
         Put16(At(d, l.tagHeader + 508), 510);
         // Start 510 plus length 10 ends at 520, beyond the 512 byte pool.
         Put16(At(d, l.tagHeader + 510), 10);
       }},
      {"key expression not terminated",
       [](std::string& d, const Layout& l) {
         std::memset(At(d, l.tagHeader + 512), 'A', 512);
         Put16(At(d, l.tagHeader + 508), 0);
         // The range now fits the pool exactly, but it is filled with A and holds no terminating
         // zero.
         Put16(At(d, l.tagHeader + 510), 512);
       }},
      {"leaf widths do not add up", [](std::string& d, const Layout& l) { ++d[l.leaf + 20]; }},
      {"leaf entry of 0 bytes", [](std::string& d, const Layout& l) { d[l.leaf + 23] = 0; }},
      {"leaf entry of 9 bytes", [](std::string& d, const Layout& l) { d[l.leaf + 23] = 9; }},
      {"leaf mask wrong", [](std::string& d, const Layout& l) { d[l.leaf + 18] = 0x07; }},
      {"leaf key count past the page", [](std::string& d, const Layout& l) { Put16(At(d, l.leaf + 2), 200); }},
      {"leaf key count into the key bytes",
       [](std::string& d, const Layout& l) { Put16(At(d, l.leaf + 2), Get16(At(d, l.leaf + 2)) + 40); }},
      {"first leaf key shares bytes", [](std::string& d, const Layout& l) { SetLeafField(d, l.leaf, 0, 1, 3); }},
      {"duplicate count past the key", [](std::string& d, const Layout& l) { SetLeafField(d, l.leaf, 1, 1, 15); }},
      {"trailing count past the key", [](std::string& d, const Layout& l) { SetLeafField(d, l.leaf, 1, 2, 15); }},
      {"attributes out of range", [](std::string& d, const Layout& l) { Put16(At(d, l.leaf), 7); }},
      {"root without root attribute", [](std::string& d, const Layout& l) { Put16(At(d, l.root), 0); }},
      {"interior page without keys", [](std::string& d, const Layout& l) { Put16(At(d, l.root + 2), 0); }},
      {"interior key count past the page", [](std::string& d, const Layout& l) { Put16(At(d, l.root + 2), 30); }},
      {"interior child unaligned",
       [](std::string& d, const Layout& l) { Put32BE(At(d, l.root + 12 + 16), l.leaf + 1); }},
      {"interior child past the end",
       [](std::string& d, const Layout& l) { Put32BE(At(d, l.root + 12 + 16), 0x7FFFFE00); }},
      {"interior child 0", [](std::string& d, const Layout& l) { Put32BE(At(d, l.root + 12 + 16), 0); }},
      {"interior child is the root", [](std::string& d, const Layout& l) { Put32BE(At(d, l.root + 12 + 16), l.root); }},
      {"leaf links to itself", [](std::string& d, const Layout& l) { Put32(At(d, l.leaf + 8), l.leaf); }},
      {"leaf links to an interior page", [](std::string& d, const Layout& l) { Put32(At(d, l.leaf + 8), l.root); }},
      {"leaf chain cut", [](std::string& d, const Layout& l) { Put32(At(d, l.leaf + 8), kNoPage); }},
      {"back link wrong", [](std::string& d, const Layout& l) { Put32(At(d, l.leaf2 + 4), kNoPage); }},
      {"interior key not the last of its child", [](std::string& d, const Layout& l) { d[l.root + 12 + 3] ^= 1; }},
      {"free byte count wrong",
       [](std::string& d, const Layout& l) { Put16(At(d, l.leaf + 12), Get16(At(d, l.leaf + 12)) + 1); }},
      {"keys out of order in a leaf", [](std::string& d, const Layout& l) { d[l.leaf + 511] = '\xFF'; }},
      {"record number 0 in a leaf", [](std::string& d, const Layout& l) { SetLeafField(d, l.leaf, 2, 0, 0); }},
      {"deep tree child loops", [](std::string& d, const Layout& l) { Put32BE(At(d, l.deepRoot + 12 + 104), l.deepRoot); }},
  };
  for (const Case& c : cases) {
    Layout l;
    // A fresh copy for each case, so that damages do not add up and every failure belongs to one
    // change.
    MemFile f = Base(&l);
    c.damage(f.data, l);
    Status s = Exercise(&f);
    EXPECT_EQ(s.code(), c.want) << c.what << ": " << s.message();
  }
}

// Random bytes changed anywhere: whatever the outcome, it is a clean one.
TEST(CdxDamage, RandomDamageNeverCrashes) {
  Layout l;
  const MemFile& base = Base(&l);
  // A fixed seed repeats the same damage on each run, so a failing round number can be reproduced.
  std::mt19937 rng(20261222);
  int reported = 0;
  for (int round = 0; round < 1500; ++round) {
    MemFile f = base;
    int flips = 1 + rng() % 8;
    for (int i = 0; i < flips; ++i) {
      // Mostly in the structural bytes: headers, node and leaf headers.
      size_t page = rng() % (f.data.size() / kPageSize);
      // Half of the picks fall in the first 24 bytes of the page, the rest anywhere in it. Even
      // picks would hit that small area only about once in 21 times.
      size_t at = page * kPageSize + (rng() % 2 ? rng() % 24 : rng() % kPageSize);
      // One time in four the byte becomes 0xFF, an extreme for counts and offsets. Otherwise it is
      // random and may equal the old value, so a round can leave the file unchanged.
      f.data[at] = static_cast<char>(rng() % 4 == 0 ? 0xFF : rng());
    }
    Status s = Exercise(&f);
    // Ok is allowed because a change may miss everything that is checked. The code for an endless
    // walk is not accepted.
    ASSERT_TRUE(s.ok() || s.code() == kErrIndex || s.code() == kErrIndex)
        << round << ": " << s.message();
    reported += !s.ok();
  }
  // Guards against a test that passes because little is noticed: more than a third of the 1500
  // rounds must report damage.
  EXPECT_GT(reported, 500);
}

}  // namespace
}  // namespace engine::cdx
