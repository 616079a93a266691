// The reference indexes written by another xBase implementation: every tag
// opens and walks exactly as the manifest lists, and an index written here
// from the same keys reads back the same and keeps the page layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <strings.h>

#include <cstring>

#include "cdx_test_json.h"
#include "cdx_test_util.h"
#include "engine/cdx_format.h"
#include "engine/cdx_key.h"
#include "test_support.h"

namespace engine::cdx {
namespace {

using cdxtest::Json;
using cdxtest::KeyEntry;

const std::string kDir = std::string(CVDBRX_FIXTURES_DIR) + "/xbase/";

// The parser keeps only a reference to its text, so parsing must finish within this statement,
// while the temporary file string still lives. The static result is then shared by the tests and
// the suite's name generator.
const Json& Manifest() {
  static const Json m = cdxtest::JsonParser(cvtest::ReadFile(kDir + "manifest.json")).Parse();
  return m;
}

KeyType TypeOf(const Json& tag) {
  const std::string& t = tag["keyType"].str;
  // Any letter other than N, D or L falls through to character, so a new key type in the manifest
  // needs a case here.
  return t == "N" ? KeyType::kNumeric : t == "D" ? KeyType::kDate : t == "L" ? KeyType::kLogical : KeyType::kCharacter;
}

// Decimal count of the numeric field a key expression names, from the
// table's field descriptors; -1 when it names none.
int FieldDecimals(const std::string& dbf, const std::string& expression) {
  std::string b = cvtest::ReadFile(kDir + dbf);
  // Descriptors follow the 32-byte table header, 32 bytes each, up to a 0x0D byte. The name fills
  // the first 11 bytes and the decimal count is byte 17. The length test keeps a cut-off
  // descriptor from being read.
  for (size_t at = 32; at + 32 <= b.size() && b[at] != 0x0D; at += 32) {
    std::string name = b.substr(at, 11);
    // Cuts the name at its first NUL; a name that fills all 11 bytes stays whole, because c_str()
    // adds the terminator.
    name.resize(std::strlen(name.c_str()));
    if (strcasecmp(name.c_str(), expression.c_str()) == 0) return static_cast<uint8_t>(b[at + 17]);
  }
  // A compound expression matches no field name and ends here too; KeyText then chooses the digits
  // itself instead of padding to a fixed count.
  return -1;
}

class CdxFixture : public ::testing::TestWithParam<size_t> {
 protected:
  // The test parameter is the position of a table's entry in the manifest array.
  const Json& table() const { return Manifest()[GetParam()]; }
};

TEST_P(CdxFixture, EveryTagWalksAsTheManifestLists) {
  const Json& t = table();
  auto file = cdxtest::OpenFile(kDir + t["index"].str, platform::kOpenRead);
  ASSERT_TRUE(file);
  std::unique_ptr<Reader> r;
  Status s = Reader::Open(file.get(), &r);
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_EQ(r->tags().size(), t["tags"].size());
  // Strictly ascending names also rule out two tags with the same name.
  for (size_t i = 1; i < r->tags().size(); ++i) EXPECT_LT(r->tags()[i - 1].name, r->tags()[i].name);

  for (const Json& mt : t["tags"].items) {
    SCOPED_TRACE(mt["tag"].str);
    const TagInfo* tag = r->FindTag(mt["tag"].str);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->keyExpression(), mt["key"].str);
    EXPECT_EQ(tag->forExpression(), mt["for"].str);
    EXPECT_EQ(tag->unique(), mt["unique"].b);
    // The expected direction is fixed here, not read from the manifest, so adding a fixture with a
    // descending tag would fail this line.
    EXPECT_FALSE(tag->descending());
    KeyType type = TypeOf(mt);
    int decimals = type == KeyType::kNumeric ? FieldDecimals(t["table"].str, mt["key"].str) : -1;
    std::vector<KeyEntry> walked = cdxtest::Walk(r.get(), *tag, FillByte(type));
    const Json& order = mt["order"];
    // Must stop the test on a mismatch, since the loop uses one index for both lists and order[k]
    // throws past its end.
    ASSERT_EQ(walked.size(), order.size());
    for (size_t k = 0; k < walked.size(); ++k) {
      // Each order entry is a pair: the record number, then the key as text.
      ASSERT_EQ(walked[k].rec, static_cast<uint32_t>(order[k][0].number)) << "entry " << k;
      ASSERT_EQ(KeyText(type, walked[k].key, decimals), order[k][1].str) << "entry " << k;
    }
    uint64_t count = 0;
    // The key count is reached in three ways that must agree: CountKeys, the manifest's figure and
    // the total CheckTree gathers from the root down.
    ASSERT_TRUE(CountKeys(r.get(), *tag, FillByte(type), &count).ok());
    EXPECT_EQ(count, static_cast<uint64_t>(mt["keyCount"].number));
    TreeCheck check;
    s = CheckTree(r.get(), tag->header.root, tag->keyLength(), FillByte(type), &check);
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(check.keys, count);

    // Seeking each listed key lands on its first occurrence.
    for (size_t k = 0; k < walked.size(); k += 1 + walked.size() / 50) {
      Cursor c(r.get(), *tag, FillByte(type));
      bool found = false;
      // Record 0 asks for the key alone, so among repeats the cursor must stop at the lowest
      // entry. If entries 5 to 7 share a key and k is 7, the expected position is 5. The second
      // seek names the record and must reach entry 7 itself.
      ASSERT_TRUE(c.Seek(walked[k].key, 0, &found).ok());
      ASSERT_TRUE(found && c.valid());
      size_t first = k;
      while (first > 0 && walked[first - 1].key == walked[k].key) --first;
      EXPECT_EQ(c.recNo(), walked[first].rec);
      ASSERT_TRUE(c.Seek(walked[k].key, walked[k].rec, &found).ok());
      EXPECT_EQ(c.recNo(), walked[k].rec);
    }
  }
}

TEST_P(CdxFixture, RewrittenIndexReadsTheSameAndKeepsTheLayout) {
  const Json& t = table();
  auto file = cdxtest::OpenFile(kDir + t["index"].str, platform::kOpenRead);
  ASSERT_TRUE(file);
  std::unique_ptr<Reader> ref;
  ASSERT_TRUE(Reader::Open(file.get(), &ref).ok());

  // Tags in the order the reference file holds them (header offsets).
  std::vector<const TagInfo*> inFile;
  for (const TagInfo& tag : ref->tags()) inFile.push_back(&tag);
  // The reader lists tags by name, but the writer lays them out in the order given. Without this
  // sort the header offsets and the byte comparison below could differ although the contents
  // agree.
  std::sort(inFile.begin(), inFile.end(), [](auto a, auto b) { return a->headerOffset < b->headerOffset; });
  std::vector<cdxtest::TagKeys> tags;
  for (const TagInfo* tag : inFile) {
    const Json* mt = nullptr;
    for (const Json& j : t["tags"].items)
      if (j["tag"].str == tag->name) mt = &j;
    // Guards the dereferences of mt below, should the index hold a tag the manifest lacks.
    ASSERT_NE(mt, nullptr);
    cdxtest::TagKeys tk;
    tk.tagSpec.name = tag->name;
    tk.tagSpec.keyExpression = tag->keyExpression();
    tk.tagSpec.forExpression = tag->forExpression();
    tk.tagSpec.unique = tag->unique();
    tk.tagSpec.descending = tag->descending();
    tk.tagSpec.keyType = TypeOf(*mt);
    tk.tagSpec.keyLength = tag->keyLength();
    // The limit comes from the whole table; the largest record in the walk could be lower when a
    // filter or uniqueness leaves out the last records.
    tk.tagSpec.maxRecNo = static_cast<uint32_t>(t["recordCount"].number);
    tk.keys = cdxtest::Walk(ref.get(), *tag, FillByte(tk.tagSpec.keyType));
    tags.push_back(std::move(tk));
  }
  cvtest::TempDir dir;
  std::string path = dir / t["index"].str;
  // A small buffer makes the writer flush often, so pages written after
  // their part of the file went out are covered too.
  Status s = cdxtest::WriteIndex(path, tags, WriterOptions{8 * kPageSize});
  ASSERT_TRUE(s.ok()) << s.message();

  auto mine = cdxtest::OpenFile(path, platform::kOpenRead);
  std::unique_ptr<Reader> r;
  s = Reader::Open(mine.get(), &r);
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_EQ(r->tags().size(), ref->tags().size());
  for (size_t i = 0; i < r->tags().size(); ++i) {
    const TagInfo& a = r->tags()[i];
    const TagInfo& b = ref->tags()[i];
    SCOPED_TRACE(a.name);
    EXPECT_EQ(a.name, b.name);
    // Equal offsets mean that every earlier tag took up the same space in both files.
    EXPECT_EQ(a.headerOffset, b.headerOffset);
    EXPECT_EQ(a.header.options, b.header.options);
    EXPECT_EQ(a.keyLength(), b.keyLength());
    EXPECT_EQ(a.keyExpression(), b.keyExpression());
    EXPECT_EQ(a.forExpression(), b.forExpression());
    EXPECT_EQ(a.descending(), b.descending());
    // Here tags is in file order while i counts in name order, so the source keys are looked up by
    // name.
    const cdxtest::TagKeys& tk = *std::find_if(tags.begin(), tags.end(), [&](auto& x) { return x.tagSpec.name == a.name; });
    uint8_t fill = FillByte(tk.tagSpec.keyType);
    EXPECT_EQ(cdxtest::Walk(r.get(), a, fill), tk.keys);
    TreeCheck mineCheck, refCheck;
    s = CheckTree(r.get(), a.header.root, a.keyLength(), fill, &mineCheck);
    ASSERT_TRUE(s.ok()) << s.message();
    ASSERT_TRUE(CheckTree(ref.get(), b.header.root, b.keyLength(), fill, &refCheck).ok());
    // The key total is held against the list that was written, the page and level counts against
    // the reference tree.
    EXPECT_EQ(mineCheck.keys, tk.keys.size());
    EXPECT_EQ(mineCheck.levels, refCheck.levels);
    EXPECT_EQ(mineCheck.leafPages, refCheck.leafPages);
    EXPECT_EQ(mineCheck.interiorPages, refCheck.interiorPages);
  }
  // Directory and tag headers as a FoxPro reader expects them.
  std::string bytes = cvtest::ReadFile(path);
  ASSERT_EQ(bytes.size() % kPageSize, 0u);
  EXPECT_EQ(bytes.size(), cvtest::ReadFile(kDir + t["index"].str).size());
  const uint8_t* hdr = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(Get32(hdr), kDirectoryRootOffset);
  EXPECT_EQ(Get16(hdr + 12), kDirectoryKeyLength);
  EXPECT_EQ(hdr[14], 0xE0);
  EXPECT_EQ(hdr[15], 1);
  // Byte for byte the reference file, but for the reserved bytes 16-23 of
  // each header, where the other implementation leaves marks of its own.
  std::string refBytes = cvtest::ReadFile(kDir + t["index"].str);
  // Both strings are patched at the same offsets below, so their lengths must match before any
  // write.
  ASSERT_EQ(bytes.size(), refBytes.size());
  // Offset 0 is the directory's own header, which is not among the tags.
  std::vector<uint32_t> headers{0};
  for (const TagInfo& tag : r->tags()) headers.push_back(tag.headerOffset);
  for (uint32_t h : headers) {
    // The written file must hold zeros here. Clearing both sides afterwards keeps a difference in
    // these bytes from being reported again by the page comparison.
    EXPECT_EQ(bytes.substr(h + 16, 8), std::string(8, '\0'));
    std::memset(bytes.data() + h + 16, 0, 8);
    std::memset(refBytes.data() + h + 16, 0, 8);
  }
  // Comparing page by page reports the offset of each differing page, where one comparison of the
  // whole file would only say that they differ.
  for (size_t off = 0; off < bytes.size(); off += kPageSize)
    EXPECT_EQ(bytes.compare(off, kPageSize, refBytes, off, kPageSize), 0) << "page at " << off;
}

INSTANTIATE_TEST_SUITE_P(AllFixtures, CdxFixture, ::testing::Range<size_t>(0, 5),
                         [](const auto& info) {
                           // Test names may not contain a dot, so the table's file name is cut at
                           // its first one; a name without a dot is kept whole.
                           std::string n = Manifest()[info.param]["table"].str;
                           return n.substr(0, n.find('.'));
                         });

// Ties the manifest to the fixed range 0 to 5 above, whose end is excluded: a sixth entry would
// otherwise be skipped without notice.
TEST(CdxFixtureSet, ManifestListsFiveIndexes) { EXPECT_EQ(Manifest().size(), 5u); }

}  // namespace
}  // namespace engine::cdx
