// A repair run and a compaction killed at every write, truncation, rename
// and removal they make (before the call, after it, and for a write in its
// middle, half of it on disk), killed the same way at every call, syncs
// included, with the power cut as it dies, and failed at every write with
// half of it written: the next run leaves exactly what one clean run leaves,
// no entry lost and none repeated, and no rescue copy or temporary behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "journal/journal_discovery.h"
#include "journal/journal_file.h"
#include "journal/journal_runs.h"
#include "journal_test_util.h"
#include "fault_env.h"
#include "killed_child.h"
#include "power_loss_env.h"
#include "platform/framework/message_box.h"
#include "test_support.h"

namespace fs = std::filesystem;
using jtest::E;

namespace {

// The ways a run is killed at a counted call; over the power-loss model, as
// a power cut too.
constexpr cvtest::CrashAt kWays[] = {cvtest::CrashAt::kBefore, cvtest::CrashAt::kAfter, cvtest::CrashAt::kTornWrite};

// The calls counted: those that change what is on disk, and with a power
// cut the syncs as well.
cvtest::FileOpMask CountedOps(bool cut) {
  return cvtest::kMutatingOps | (cut ? cvtest::Mask(cvtest::FileOp::kSync) | cvtest::Mask(cvtest::FileOp::kSyncDir) : 0);
}

// A fault Env with its crash point installed as the default Env for the
// object's lifetime.
class ScopedCrashPoint {
 public:
  ScopedCrashPoint(platform::Env* base, const cvtest::CrashPoint& point) : env_(base) {
    env_.SetCrashPoint(point);
    platform::SetDefaultEnv(&env_);
  }
  ~ScopedCrashPoint() { platform::SetDefaultEnv(nullptr); }
  uint64_t counted() const { return env_.CrashCountedCalls(); }

 private:
  cvtest::FaultEnv env_;
};

// Two keys of one row (repair merges them), superseded values (compaction
// drops them), a kind the rules never drop, and a damaged stretch.
std::string Original(uint32_t counter) {
  std::vector<E> entries;
  for (int i = 0; i < 6; ++i) {
    std::string k = "K" + std::to_string(i % 3);
    entries.push_back({1, "EFMAIN", k, "STATECODE", "NY"});
    entries.push_back({1, "EFMAIN", k, "RECTYPE", "1"});
    entries.push_back({0, "EFMAIN", k, "NAME", "Client " + std::to_string(i)});
  }
  entries.push_back({9, "EFMAIN", "K9", "NOTE", "kept"});
  return jtest::Journal(counter, entries) + "damage" + jtest::Encode({0, "EFMAIN", "K9", "FEFHDPSSN", "900112222"});
}

class RewriteKillSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "CY/";
    path_ = root_ + "j.jn1";
    previousHandler_ = platform::SetMessageBoxHandler(nullptr);  // unattended: Cancel
  }
  void TearDown() override { platform::SetMessageBoxHandler(previousHandler_); }

  void Reset() {
    std::error_code ec;
    fs::remove_all(root_, ec);
    fs::create_directories(root_);
    cvtest::WriteFile(path_, Original(counter_));
  }

  // The journal's bytes and every other name in its directory.
  std::string State() {
    std::string out = cvtest::ReadFile(path_);
    for (const auto& e : fs::directory_iterator(root_)) {
      if (e.path().filename() != "j.jn1") out += "\nalso: " + e.path().filename().string();
    }
    return out;
  }

  // A run killed at call n in the way given, with the power cut as it dies
  // when `cut`. The page cache outlives a kill: real syncs would change
  // nothing the next run sees.
  static void KilledRun(cvtest::CrashAt way, uint64_t n, bool cut, const std::function<void()>& run) {
    cvtest::PowerLossEnv power(platform::SystemEnv());
    power.SetSkipRealSync(true);
    ScopedCrashPoint env(cut ? static_cast<platform::Env*>(&power) : platform::SystemEnv(),
                         {CountedOps(cut), n, way, "", cut ? &power : nullptr});
    run();
  }

  // Every stride-th point of each way of killing, each way starting at
  // another point, so that with a stride of at most six every point is met
  // in one way or another. Every killed run under wine is a process of its
  // own, up to a second to start beside other tests, so the Windows pass
  // takes every sixth (each point in one of the six ways); elsewhere every
  // point (CVDBRX_CRASH_STRIDE sets it).
  static uint64_t Stride() {
    const char* s = std::getenv("CVDBRX_CRASH_STRIDE");
#ifdef _WIN32
    uint64_t n = s ? std::strtoull(s, nullptr, 10) : 6;
#else
    uint64_t n = s ? std::strtoull(s, nullptr, 10) : 1;
#endif
    return n ? n : 1;
  }

  // Learns what one clean run leaves, then kills a run at every counted
  // call in every way and checks what the next run leaves.
  void Sweep(const std::function<void()>& run, const char* what) {
    if (const char* point = cvtest::KilledChildPoint()) {
      // A Windows child: the parent's journal, killed where it says.
      int mode = 0, cut = 0;
      uint64_t n = 0;
      std::istringstream in(point);
      in >> mode >> n >> cut >> std::ws;
      std::getline(in, root_);
      path_ = root_ + "j.jn1";
      KilledRun(cvtest::CrashAt(mode), n, cut != 0, run);
      cvtest::EndUnkilledChild();
    }
    Reset();
    uint64_t points = 0, powerPoints = 0;
    {
      ScopedCrashPoint counter(platform::SystemEnv(), {CountedOps(false), 0, cvtest::CrashAt::kBefore, "", nullptr});
      run();
      points = counter.counted();
    }
    const std::string clean = State();
    ASSERT_NE(clean, Original(counter_)) << what << ": the run changes nothing";
    ASSERT_GT(points, 5u) << what;
    run();
    ASSERT_EQ(State(), clean) << what << ": a second clean run changes the result";
    {
      Reset();
      cvtest::PowerLossEnv power(platform::SystemEnv());
      ScopedCrashPoint counter(&power, {CountedOps(true), 0, cvtest::CrashAt::kBefore, "", nullptr});
      run();
      powerPoints = counter.counted();
    }
    ASSERT_EQ(State(), clean) << what << ": a clean run over the power-loss model differs";
    ASSERT_GT(powerPoints, points) << what << ": no sync counted";

    uint64_t tried = 0, killed = 0;
    const uint64_t stride = Stride();
    uint64_t way = 0;
    for (bool cut : {false, true}) {
      const uint64_t calls = cut ? powerPoints : points;
      const char* how = cut ? ", then a power cut" : "";
      for (cvtest::CrashAt at : kWays) {
        const int mode = int(at);
        const uint64_t first = 1 + way++ % stride;
        for (uint64_t n = first; n <= calls; n += stride) {
          Reset();
          const std::string point = std::to_string(int(mode)) + " " + std::to_string(n) + " " +
                                    std::to_string(int(cut)) + " " + root_;
          const std::string died = cvtest::RunKilledChild(point, [&] { KilledRun(at, n, cut, run); });
          ASSERT_EQ(died, "") << what << ": call " << n << " of " << calls << " not reached in mode " << mode << how;
          ++killed;
          run();
          ASSERT_EQ(jtest::DescribeBytes(cvtest::ReadFile(path_)), jtest::DescribeBytes(clean))
              << what << " killed at call " << n << " of " << calls << ", mode " << mode << how;
          ASSERT_EQ(State(), clean) << what << " killed at call " << n << " of " << calls << ", mode " << mode << how;
          ++tried;
        }
      }
    }
    // A write that fails with half of it on disk, as on a full disk; the
    // run goes on.
    cvtest::FakeClock clock;
    for (uint64_t n = 1;; ++n) {
      Reset();
      bool fired = false;
      {
        cvtest::ScopedFaultEnv faults;
        cvtest::FaultRule rule = cvtest::FailNth(cvtest::Mask(cvtest::FileOp::kWrite), n, cvtest::NoSpaceError());
        rule.tornWrite = true;
        faults->Arm(rule);
        try {
          run();
        } catch (const platform::FileException&) {
          // A truncation that fails ends the run, as it should.
        }
        fired = faults->Fired();
      }
      if (!fired) break;
      run();
      ASSERT_EQ(State(), clean) << what << " with write " << n << " failing half written";
      ++tried;
    }
    // The half-written writes were tried too.
    EXPECT_GT(tried, killed);
  }

  cvtest::TempDir dir_;
  std::string root_, path_;
  uint32_t counter_ = 41;
  platform::MessageBoxHandler previousHandler_;
};

TEST_F(RewriteKillSweep, RepairRun) {
  Sweep([&] { journal::RepairJournalsUnder(root_, nullptr); }, "repair run");
}

TEST_F(RewriteKillSweep, Compaction) {
  Sweep(
      [&] {
        JournalFileList list(root_);  // finishes what a killed run left
        JournalFile(path_).Compact();
      },
      "compaction");
}

// Discovery compacts a journal whose counter is 0, and its truncation writes
// 1: killed after it, the journal comes back under 0, so the next discovery
// compacts it.
TEST_F(RewriteKillSweep, CompactionAtDiscoveryOfCounterZero) {
  counter_ = 0;
  Sweep([&] { JournalFileList list(root_); }, "compaction at discovery");
}

}  // namespace
