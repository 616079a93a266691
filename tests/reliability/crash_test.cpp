// The host program killed at every file write, truncation, rename and
// removal of a tune-up run, and at random times: after each kill, every table
// holds its old or its new content whole, every index is absent or complete
// and correct, every journal holds its old content or a whole rewrite (its
// rescue copy standing in while one is pending), and the next run completes
// the work.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "crash_harness.h"
#include "host_run.h"
#include "install_state.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace reltest;

namespace {

// The sweep's points are split into shards ctest runs side by side; the
// build says how many (it lists them for their shared preparation).
constexpr int kShards = CVDBRX_TUNEUP_SHARDS;

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += "\n  " + x;
  return s;
}

// The kill is a process death (the page cache kept) or a power cut (what no
// sync made durable put back first).
struct SweepParam {
  int shard;
  bool powerLoss;
};

void PrintTo(const SweepParam& p, std::ostream* os) {
  *os << (p.powerLoss ? "power cut, shard " : "kill, shard ") << p.shard;
}

std::string SweepName(const ::testing::TestParamInfo<SweepParam>& info) {
  return std::string(info.param.powerLoss ? "PowerCut" : "Kill") + std::to_string(info.param.shard);
}

std::vector<SweepParam> Sweeps() {
  std::vector<SweepParam> v;
  for (bool powerLoss : {false, true}) {
    for (int shard = 0; shard < kShards; ++shard) v.push_back({shard, powerLoss});
  }
  return v;
}

// The tune-up's installation and what a whole run does with it, learnt once
// for the sweeps, the random kills and the races when ctest runs them (they
// take it from here through CVDBRX_TUNEUP_PREPARED).
TEST(TuneUpSweeps, Prepare) {
  CrashHarness h(TuneUpScenario());
  ASSERT_TRUE(h.Prepare()) << h.error();
  ASSERT_GT(h.points(), 10u);
  const std::string shared = SharedTuneUpPreparation();
  if (!shared.empty()) {
    ASSERT_TRUE(h.Save(shared)) << h.error();
  }
}

class TuneUpCrash : public ::testing::TestWithParam<SweepParam> {};

TEST_P(TuneUpCrash, EveryWriteTruncateRenameAndRemove) {
  CrashHarness h(TuneUpScenario());
  const std::string shared = SharedTuneUpPreparation();
  ASSERT_TRUE(shared.empty() ? h.Prepare() : h.Load(shared)) << h.error();
  ASSERT_GT(h.points(), 10u);
  const int shard = GetParam().shard;
  const bool powerLoss = GetParam().powerLoss;
  const char* how = powerLoss ? "power cut" : "killed";
  uint64_t tried = 0;
  for (uint64_t n = 1 + shard; n <= h.points(); n += kShards * h.stride()) {
    std::vector<std::string> problems = h.CrashAt(n, /*after=*/false, powerLoss);
    ASSERT_TRUE(problems.empty()) << how << " before file call " << n << " of " << h.points() << ":" << Join(problems);
    ++tried;
  }
  if (shard == 0) {
    // After the last call: everything written, nothing after it done.
    std::vector<std::string> problems = h.CrashAt(h.points(), /*after=*/true, powerLoss);
    EXPECT_TRUE(problems.empty()) << how << " after the last file call:" << Join(problems);
    ++tried;
  }
  const std::string figure = std::string(powerLoss ? "tuneup-power-cut" : "tuneup-crash");
  RecordFigure(figure + "-points-shard" + std::to_string(shard), tried);
  RecordFigure(figure + "-runs-with-repeated-journal-entries-shard" + std::to_string(shard),
               h.runsWithRepeatedEntries());
  EXPECT_GT(tried, 0u);
}

INSTANTIATE_TEST_SUITE_P(Shards, TuneUpCrash, ::testing::ValuesIn(Sweeps()), SweepName);

TEST(TuneUpCrashRandom, KilledAtRandomTimes) {
  CrashHarness h(TuneUpScenario());
  const std::string shared = SharedTuneUpPreparation();
  ASSERT_TRUE(shared.empty() ? h.Prepare() : h.Load(shared)) << h.error();
  std::mt19937_64 rng(std::random_device{}());
  const int64_t span = std::max<int64_t>(h.referenceMicros(), 1000);
  const int runs = 30;
  int killedMidRun = 0;
  for (int i = 0; i < runs; ++i) {
    int64_t at = std::uniform_int_distribution<int64_t>(0, span)(rng);
    bool killed = false;
    std::vector<std::string> problems = h.KillAfter(at, &killed);
    ASSERT_TRUE(problems.empty()) << "killed " << at << " us into the run:" << Join(problems);
    killedMidRun += killed;
  }
  RecordFigure("tuneup-random-kills", uint64_t(killedMidRun));
  // The times are random; most land inside the run.
  EXPECT_GT(killedMidRun, 0);
}

// The support commands that mend one table, on copies of the reference
// tables: killed at every point, the table and its index stay whole and the
// next pack completes.
TEST(TableCommandCrash, PackAndReindexOfTheReferenceTables) {
  uint64_t tried = 0, cut = 0;
  for (const char* command : {"pack", "reindex"}) {
    for (const char* table : {"EFMAIN", "C18", "CLIENT01", "BPSTATUS"}) {
      RunScenario scenario = TableCommandScenario(command, table);
      CrashHarness h(scenario);
      ASSERT_TRUE(h.Prepare()) << command << " " << table << ": " << h.error();
      for (bool powerLoss : {false, true}) {
        for (uint64_t n = 1; n <= h.points(); n += h.stride()) {
          std::vector<std::string> problems = h.CrashAt(n, false, powerLoss);
          ASSERT_TRUE(problems.empty()) << "table " << command << " " << table << (powerLoss ? " power cut" : " killed")
                                        << " before call " << n << " of " << h.points() << ":" << Join(problems);
          ++(powerLoss ? cut : tried);
        }
        std::vector<std::string> problems = h.CrashAt(h.points(), true, powerLoss);
        ASSERT_TRUE(problems.empty()) << "table " << command << " " << table << (powerLoss ? " power cut" : " killed")
                                      << " after the last call:" << Join(problems);
        ++(powerLoss ? cut : tried);
      }
    }
  }
  RecordFigure("table-command-crash-points", tried);
  RecordFigure("table-command-power-cut-points", cut);
}

}  // namespace

namespace {

// The same on installations whose client tables and indexes are encrypted
// (the checker reads them with the installation's key; their keys are
// derived with the tests' few rounds). The plain sweeps above kill the
// tune-up at every file call; the encrypted tune-up is killed at points
// spread evenly through its own.
TEST(EncryptedCrash, PackAndReindexOfAnEncryptedTable) {
  uint64_t tried = 0;
  for (const char* command : {"pack", "reindex"}) {
    for (const char* table : {"C18", "BPSTATUS"}) {
      CrashHarness h(EncryptedTableCommandScenario(command, table));
      ASSERT_TRUE(h.Prepare()) << command << " " << table << ": " << h.error();
      ASSERT_GE(h.points(), 3u);  // a rebuild: the crypto page, the pages, the rename
      for (uint64_t n = 1; n <= h.points(); n += h.stride()) {
        std::vector<std::string> problems = h.CrashAt(n, false);
        ASSERT_TRUE(problems.empty()) << "encrypted table " << command << " " << table << " killed before call " << n
                                      << " of " << h.points() << ":" << Join(problems);
        ++tried;
      }
    }
  }
  RecordFigure("encrypted-table-command-crash-points", tried);
}

TEST(EncryptedCrash, TuneUpKilledThroughTheRun) {
  CrashHarness h(EncryptedTuneUpScenario());
  ASSERT_TRUE(h.Prepare()) << h.error();
  ASSERT_GT(h.points(), 10u);
  const char* env = std::getenv("CVDBRX_ENCRYPTED_CRASH_POINTS");
  const uint64_t spread = env ? std::max<uint64_t>(1, std::strtoull(env, nullptr, 10)) : 4;
  uint64_t tried = 0;
  for (uint64_t i = 0; i < spread; ++i) {
    uint64_t n = 1 + i * (h.points() - 1) / std::max<uint64_t>(spread - 1, 1);
    std::vector<std::string> problems = h.CrashAt(n, false);
    ASSERT_TRUE(problems.empty()) << "encrypted tune-up killed before file call " << n << " of " << h.points() << ":"
                                  << Join(problems);
    ++tried;
  }
  std::vector<std::string> problems = h.CrashAt(h.points(), /*after=*/true);
  EXPECT_TRUE(problems.empty()) << "killed after the last file call:" << Join(problems);
  RecordFigure("encrypted-tuneup-crash-points", tried + 1);
}

}  // namespace
