// The engine against the reference files: every table reads, every
// reference index walks as listed, and indexes the engine builds from the
// same tag definitions walk the same way.
#include <gtest/gtest.h>

#include <set>

#include "engine/cdx_reader.h"
#include "engine/errors.h"
#include "engine/index.h"
#include "engine/xbase.h"
#include "engine_test_util.h"

namespace {

using namespace enginetest;
using Order = std::vector<std::pair<uint32_t, std::string>>;

Order WalkTag(engine::Index* ix, const std::string& tag) {
  Order out;
  EXPECT_EQ(ix->Walk(tag, [&](uint32_t r, const std::string& k) { out.emplace_back(r, k); }), engine::kOk);
  return out;
}

TEST(EngineFixtures, EveryTableReadsWithItsCountsAndDeletions) {
  cvtest::TempDir dir;
  CopyFixtures(dir);
  for (const auto& t : Manifest().items) {
    SCOPED_TRACE(t["table"].str);
    std::unique_ptr<engine::Table> table;
    ASSERT_EQ(engine::Table::Open(dir / t["table"].str, engine::Options{}, &table), engine::kOk);
    EXPECT_EQ(table->recordCount(), uint32_t(t["recordCount"].number));
    EXPECT_TRUE(table->hasProductionIndex());
    std::set<uint32_t> deleted;
    for (uint32_t r = 1; r <= table->recordCount(); ++r) {
      ASSERT_EQ(table->Go(r), engine::kOk);
      if (table->deleted()) deleted.insert(r);
    }
    std::set<uint32_t> expected;
    for (const auto& d : t["deleted"].items) expected.insert(uint32_t(d.number));
    EXPECT_EQ(deleted, expected);
  }
}

TEST(EngineFixtures, ReferenceIndexesWalkAsListed) {
  cvtest::TempDir dir;
  CopyFixtures(dir);
  for (const auto& t : Manifest().items) {
    SCOPED_TRACE(t["table"].str);
    std::unique_ptr<engine::Table> table;
    ASSERT_EQ(engine::Table::Open(dir / t["table"].str, engine::Options{}, &table), engine::kOk);
    std::unique_ptr<engine::Index> ix;
    ASSERT_EQ(engine::Index::Open(table.get(), "", &ix), engine::kOk);
    for (const auto& tag : t["tags"].items) {
      SCOPED_TRACE(tag["tag"].str);
      EXPECT_EQ(WalkTag(ix.get(), tag["tag"].str), ManifestOrder(tag));
    }
  }
}

// Through the C interface, as the library does it: open, build from the
// manifest's tag list as the production index, reopen and walk.
TEST(EngineFixtures, RebuiltIndexesWalkLikeTheReference) {
  cvtest::TempDir dir;
  CopyFixtures(dir);
  ENGINE4 c{};
  ASSERT_EQ(code4initLow(&c, nullptr, ENGINE4_VERSION, sizeof c, 0), 0);
  c.autoOpen = 0;
  c.errDefaultUnique = r4unique;
  for (const auto& t : Manifest().items) {
    SCOPED_TRACE(t["table"].str);
    std::string path = dir / t["table"].str;
    platform::DefaultEnv()->RemoveFile(dir / t["index"].str);
    TABLE4* tb = d4open(&c, path.c_str());
    ASSERT_NE(tb, nullptr) << c.errorCode;
    std::vector<TAG4DESC> tags;
    for (const auto& tag : t["tags"].items)
      tags.push_back({tag["tag"].str.c_str(), tag["key"].str.c_str(), tag["for"].str.c_str(),
                      int16_t(tag["unique"].b ? 20 : 0), 0});
    tags.push_back({nullptr, nullptr, nullptr, 0, 0});
    ASSERT_NE(i4create(tb, nullptr, tags.data()), nullptr) << c.errorCode;
    ASSERT_EQ(c.errorCode, 0);
    d4close(tb);

    std::unique_ptr<engine::Table> table;
    ASSERT_EQ(engine::Table::Open(path, engine::Options{}, &table), engine::kOk);
    EXPECT_TRUE(table->hasProductionIndex());
    std::unique_ptr<engine::Index> ix;
    ASSERT_EQ(engine::Index::Open(table.get(), "", &ix), engine::kOk);
    std::vector<engine::TagSummary> sums;
    ASSERT_EQ(ix->Summaries(&sums), engine::kOk);
    ASSERT_EQ(sums.size(), t["tags"].size());
    for (const auto& tag : t["tags"].items) {
      SCOPED_TRACE(tag["tag"].str);
      EXPECT_EQ(WalkTag(ix.get(), tag["tag"].str), ManifestOrder(tag));
    }
    // Every tree is whole: links, levels, interior keys, leaf layouts.
    auto file = platform::DefaultEnv();
    std::unique_ptr<platform::File> f;
    ASSERT_TRUE(file->OpenFile(dir / t["index"].str, platform::kOpenRead, &f).ok());
    std::unique_ptr<engine::cdx::Reader> r;
    ASSERT_TRUE(engine::cdx::Reader::Open(f.get(), &r).ok());
    for (size_t k = 0; k < r->tags().size(); ++k) {
      const auto& tag = r->tags()[k];
      engine::cdx::TreeCheck check;
      uint8_t fill = sums[0].keyType == 'C' ? ' ' : 0;
      for (const auto& s : sums)
        if (s.name == tag.name) fill = s.keyType == 'C' ? ' ' : 0;
      EXPECT_TRUE(engine::cdx::CheckTree(r.get(), tag.header.root, tag.keyLength(), fill, &check).ok()) << tag.name;
    }
  }
  code4initUndo(&c);
}

}  // namespace
