// An index build on several threads writes exactly the file one thread
// writes: planned tags evaluated over record ranges side by side, tags
// sorted while others are written, keys beyond the sort memory spilled.
#include <gtest/gtest.h>

#include "engine/build_threads.h"
#include "engine/index.h"
#include "engine/table.h"
#include "platform/os/env.h"
#include "engine_test_util.h"
#include "key_plan_util.h"
#include "test_support.h"

namespace {

using engine::Options;
using engine::TagDef;

class BuildThreadsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::unique_ptr<engine::Table> t;
    ASSERT_EQ(engine::Table::Create(dir / "T.dbf", 0x30,
                                    {{"FILENAME", 'C', 12}, {"STATECODE", 'C', 2}, {"STSRELNUM", 'N', 5},
                                     {"AMT", 'N', 9, 2}, {"BORN", 'D', 8}, {"NOTE", 'C', 10}},
                                    Options{}, &t),
              engine::kOk);
    // Enough records for several blocks of ranges on eight threads.
    plantest::AppendEdgeRecords(t.get(), 30000, 5);
    ASSERT_EQ(t->Close(), engine::kOk);
  }

  // The index file a build of `tags` writes with `threads` and a sort memory limit.
  std::string Build(const std::vector<TagDef>& tags, int threads, uint64_t sortMemory) {
    Options o;
    o.sortThreads = threads;
    o.sortMemoryLimit = sortMemory;
    o.tempDirectory = dir.path();
    std::unique_ptr<engine::Table> t;
    EXPECT_EQ(engine::Table::Open(dir / "T.dbf", o, &t), engine::kOk);
    const std::string path = dir / ("out" + std::to_string(++builds) + ".cdx");
    EXPECT_EQ(engine::Index::BuildFile(t.get(), path, tags), engine::kOk);
    return cvtest::ReadFile(path);
  }

  cvtest::TempDir dir;
  int builds = 0;
};

const std::vector<TagDef> kPlanned = {
    {"FILENAME_T", "FILENAME", ".NOT. DELETED()", false, true, false},
    {"BYSTATE_T", "UPPER(FILENAME)+STATECODE+STR(STSRELNUM,5,0)", ".NOT. DELETED()", true, false, false},
    {"ALLSTATE_T", "FILENAME+STATECODE", "", false, true, true},
    {"AMT_T", "AMT", "", false, true, false},
    {"BORN_T", "DTOS(BORN)+NOTE", "DELETED()", false, true, false},
    {"DATE_T", "BORN", "", true, false, false},
};

TEST_F(BuildThreadsTest, OneTwoAndEightThreadsWriteTheSameFile) {
  const std::string one = Build(kPlanned, 0, 256ull << 20);
  ASSERT_GT(one.size(), 100000u);
  EXPECT_TRUE(Build(kPlanned, 1, 256ull << 20) == one);
  EXPECT_TRUE(Build(kPlanned, 7, 256ull << 20) == one);
  EXPECT_TRUE(Build(kPlanned, 8, 256ull << 20) == one);
  // Keys beyond the sort memory: runs spilled from the calling thread.
  EXPECT_TRUE(Build(kPlanned, 0, 64 * 1024) == one);
  EXPECT_TRUE(Build(kPlanned, 7, 64 * 1024) == one);
}

// A unique tag that refuses repeats fails the build the same way on any
// threads: the first such tag in the list, its first repeat, and no file.
TEST_F(BuildThreadsTest, ARefusedRepeatFailsAlikeOnAnyThreads) {
  std::vector<TagDef> tags = kPlanned;
  tags.insert(tags.begin() + 2, {"FILE_U", "FILENAME", "", true, true, false});
  tags.push_back({"NOTE_U", "NOTE", "", true, true, false});
  std::string first;
  for (int threads : {0, 1, 7}) {
    Options o;
    o.sortThreads = threads;
    std::unique_ptr<engine::Table> t;
    ASSERT_EQ(engine::Table::Open(dir / "T.dbf", o, &t), engine::kOk);
    const std::string path = dir / ("refused" + std::to_string(threads) + ".cdx");
    engine::Status rc = engine::Index::BuildFile(t.get(), path, tags);
    EXPECT_EQ(rc.code(), engine::kUnique) << threads;
    if (first.empty()) first = rc.message();
    EXPECT_EQ(rc.message(), first) << threads;
    EXPECT_NE(first.find("FILE_U"), std::string::npos) << first;
    EXPECT_FALSE(platform::DefaultEnv()->FileExists(path)) << threads;
  }
  // A tag before it that cannot be written at all fails the build first.
  std::string longFor = ".NOT. DELETED()";
  while (longFor.size() < 600) longFor += " .AND. .NOT. DELETED()";
  tags.insert(tags.begin(), {"LONGFOR", "FILENAME", longFor, false, true, false});
  for (int threads : {0, 7}) {
    Options o;
    o.sortThreads = threads;
    std::unique_ptr<engine::Table> t;
    ASSERT_EQ(engine::Table::Open(dir / "T.dbf", o, &t), engine::kOk);
    const std::string path = dir / ("first" + std::to_string(threads) + ".cdx");
    EXPECT_EQ(engine::Index::BuildFile(t.get(), path, tags).code(), engine::kErrParam) << threads;
  }
}

// A table read in several blocks, each block's keys made on the threads.
TEST_F(BuildThreadsTest, ATableOfManyBlocksBuildsTheSameFileOnAnyThreads) {
  std::unique_ptr<engine::Table> t;
  ASSERT_EQ(engine::Table::Create(dir / "W.dbf", 0x30,
                                  {{"FILENAME", 'C', 12}, {"STATECODE", 'C', 2}, {"STSRELNUM", 'N', 5},
                                   {"AMT", 'N', 9, 2}, {"BORN", 'D', 8}, {"NOTE", 'C', 10}, {"PAD1", 'C', 254},
                                   {"PAD2", 'C', 254}, {"PAD3", 'C', 254}},
                                  Options{}, &t),
            engine::kOk);
  plantest::AppendEdgeRecords(t.get(), 25000, 9);  // 20 MB: three blocks
  ASSERT_EQ(t->Close(), engine::kOk);
  auto build = [&](int threads) {
    Options o;
    o.sortThreads = threads;
    std::unique_ptr<engine::Table> w;
    EXPECT_EQ(engine::Table::Open(dir / "W.dbf", o, &w), engine::kOk);
    const std::string path = dir / ("wide" + std::to_string(threads) + ".cdx");
    EXPECT_EQ(engine::Index::BuildFile(w.get(), path, kPlanned), engine::kOk);
    return cvtest::ReadFile(path);
  };
  const std::string one = build(0);
  ASSERT_GT(one.size(), 100000u);
  EXPECT_TRUE(build(2) == one);
  EXPECT_TRUE(build(7) == one);
}

// A table under the threaded-build threshold is built on the calling thread
// whatever threads are granted; with the threshold lowered it takes the
// threaded path (more ranges than records, tags laid out side by side) and
// writes the same file.
TEST_F(BuildThreadsTest, ASmallTableBuildsTheSameFileOnTheCallerOrOnThreads) {
  std::unique_ptr<engine::Table> t;
  ASSERT_EQ(engine::Table::Create(dir / "S.dbf", 0x30,
                                  {{"FILENAME", 'C', 12}, {"STATECODE", 'C', 2}, {"STSRELNUM", 'N', 5},
                                   {"AMT", 'N', 9, 2}, {"BORN", 'D', 8}, {"NOTE", 'C', 10}},
                                  Options{}, &t),
            engine::kOk);
  plantest::AppendEdgeRecords(t.get(), 9, 3);
  ASSERT_EQ(t->Close(), engine::kOk);
  auto build = [&](int threads, uint32_t threshold) {
    Options o;
    o.sortThreads = threads;
    o.threadedBuildRecords = threshold;
    std::unique_ptr<engine::Table> s;
    EXPECT_EQ(engine::Table::Open(dir / "S.dbf", o, &s), engine::kOk);
    const std::string path = dir / ("small" + std::to_string(++builds) + ".cdx");
    EXPECT_EQ(engine::Index::BuildFile(s.get(), path, kPlanned), engine::kOk);
    return cvtest::ReadFile(path);
  };
  const std::string one = build(0, engine::kThreadedBuildRecords);
  ASSERT_GT(one.size(), 1024u);
  EXPECT_TRUE(build(7, engine::kThreadedBuildRecords) == one);
  for (int threads : {1, 2, 7, 8}) EXPECT_TRUE(build(threads, 0) == one) << threads;
}

// A build has one pool: its keys, sorts and page layouts share at most the
// threads granted, started once, whether the tags are laid out side by side
// or written in turn (keys spilled past the sort memory); a table under the
// threshold starts none, whatever is granted.
TEST_F(BuildThreadsTest, ABuildStartsTheGrantedThreadsOnceAndNoneUnderTheThreshold) {
  auto started = [&](int threads, uint32_t threshold, uint64_t sortMemory) {
    Options o;
    o.sortThreads = threads;
    o.threadedBuildRecords = threshold;
    o.sortMemoryLimit = sortMemory;
    o.tempDirectory = dir.path();
    std::unique_ptr<engine::Table> t;
    EXPECT_EQ(engine::Table::Open(dir / "T.dbf", o, &t), engine::kOk);
    const uint64_t before = engine::BuildThreadsStarted();
    EXPECT_EQ(engine::Index::BuildFile(t.get(), dir / ("count" + std::to_string(++builds) + ".cdx"), kPlanned),
              engine::kOk);
    return engine::BuildThreadsStarted() - before;
  };
  EXPECT_EQ(started(7, 30001, 256ull << 20), 0u);  // the table has 30,000 records
  for (uint64_t sortMemory : {256ull << 20, 64ull * 1024}) {
    const uint64_t n = started(3, engine::kThreadedBuildRecords, sortMemory);
    EXPECT_GE(n, 1u) << sortMemory;
    EXPECT_LE(n, 3u) << sortMemory;
  }
}

TEST_F(BuildThreadsTest, TagsLeftToTheInterpreterBuildTheSameFileOnAnyThreads) {
  std::vector<TagDef> mixed = kPlanned;
  mixed.push_back({"TRIM_T", "TRIM(NOTE)+FILENAME", "AMT > 0", false, true, false});
  const std::string one = Build(mixed, 0, 256ull << 20);
  EXPECT_TRUE(Build(mixed, 1, 256ull << 20) == one);
  EXPECT_TRUE(Build(mixed, 7, 256ull << 20) == one);
}

}  // namespace
