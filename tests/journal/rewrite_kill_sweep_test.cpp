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

// Counts the calls that change what is on disk and kills the process at
// the chosen one. Over a power-loss Env, the kill is a power cut too: syncs
// count as well, and what none made durable goes back as the process dies.
class KillEnv : public platform::EnvWrapper {
 public:
  enum Mode { kCountOnly, kBefore, kAfter, kTorn };
  KillEnv(Mode mode, uint64_t at, cvtest::PowerLossEnv* power = nullptr)
      : EnvWrapper(power ? static_cast<platform::Env*>(power) : platform::SystemEnv()),
        mode_(mode),
        at_(at),
        power_(power) {
    platform::SetDefaultEnv(this);
  }
  ~KillEnv() override { platform::SetDefaultEnv(nullptr); }

  [[noreturn]] void Die() {
    if (power_) power_->DropUnsyncedData();
    cvtest::KillSelf();
  }
  bool CountsSyncs() const { return power_ != nullptr; }

  // Before a counted call: dies now (kBefore, and kTorn for a call that is
  // not a write), or says the call is the chosen one.
  bool Chosen(bool isWrite) {
    if (mode_ == kCountOnly || ++calls != at_) {
      if (mode_ == kCountOnly) ++calls;
      return false;
    }
    if (mode_ == kBefore || (mode_ == kTorn && !isWrite)) Die();
    return true;
  }
  Mode mode() const { return mode_; }
  uint64_t calls = 0;

  platform::Status OpenFile(const std::string& p, unsigned flags, std::unique_ptr<platform::File>* out) override;
  platform::Status CreateTempFile(const std::string& d, const std::string& prefix,
                                  std::unique_ptr<platform::File>* out) override;
  platform::Status RemoveFile(const std::string& p) override { return Act([&] { return target()->RemoveFile(p); }); }
  platform::Status RenameFile(const std::string& a, const std::string& b) override {
    return Act([&] { return target()->RenameFile(a, b); });
  }
  platform::Status SyncDirectory(const std::string& d) override {
    if (!CountsSyncs()) return target()->SyncDirectory(d);
    return Act([&] { return target()->SyncDirectory(d); });
  }

  template <typename F>
  platform::Status Act(F call) {
    const bool chosen = Chosen(false);
    platform::Status s = call();
    if (chosen) Die();  // kAfter
    return s;
  }

 private:
  Mode mode_;
  uint64_t at_;
  cvtest::PowerLossEnv* power_;
};

class KillFile : public platform::FileWrapper {
 public:
  KillFile(std::unique_ptr<platform::File> f, KillEnv* env) : FileWrapper(std::move(f)), env_(env) {}
  platform::Status WriteAt(uint64_t o, const void* b, size_t n) override {
    const bool chosen = env_->Chosen(true);
    if (chosen && env_->mode() == KillEnv::kTorn) {
      FileWrapper::WriteAt(o, b, n / 2);
      env_->Die();
    }
    platform::Status s = FileWrapper::WriteAt(o, b, n);
    if (chosen) env_->Die();  // kAfter
    return s;
  }
  platform::Status Sync() override {
    if (!env_->CountsSyncs()) return FileWrapper::Sync();
    return env_->Act([&] { return FileWrapper::Sync(); });
  }
  platform::Status Truncate(uint64_t size) override {
    return env_->Act([&] { return FileWrapper::Truncate(size); });
  }

 private:
  KillEnv* env_;
};

platform::Status KillEnv::OpenFile(const std::string& p, unsigned flags, std::unique_ptr<platform::File>* out) {
  std::unique_ptr<platform::File> f;
  platform::Status s = target()->OpenFile(p, flags, &f);
  if (s.ok()) out->reset(new KillFile(std::move(f), this));
  return s;
}

platform::Status KillEnv::CreateTempFile(const std::string& d, const std::string& prefix,
                                         std::unique_ptr<platform::File>* out) {
  std::unique_ptr<platform::File> f;
  platform::Status s = target()->CreateTempFile(d, prefix, &f);
  if (s.ok()) out->reset(new KillFile(std::move(f), this));
  return s;
}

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

  // A run killed at call n in mode, with the power cut as it dies when
  // `cut`. The page cache outlives a kill: real syncs would change nothing
  // the next run sees.
  static void KilledRun(KillEnv::Mode mode, uint64_t n, bool cut, const std::function<void()>& run) {
    cvtest::PowerLossEnv power(platform::SystemEnv());
    power.SetSkipRealSync(true);
    KillEnv env(mode, n, cut ? &power : nullptr);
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
      KilledRun(KillEnv::Mode(mode), n, cut != 0, run);
      cvtest::EndUnkilledChild();
    }
    Reset();
    uint64_t points = 0, powerPoints = 0;
    {
      KillEnv counter(KillEnv::kCountOnly, 0);
      run();
      points = counter.calls;
    }
    const std::string clean = State();
    ASSERT_NE(clean, Original(counter_)) << what << ": the run changes nothing";
    ASSERT_GT(points, 5u) << what;
    run();
    ASSERT_EQ(State(), clean) << what << ": a second clean run changes the result";
    {
      Reset();
      cvtest::PowerLossEnv power(platform::SystemEnv());
      KillEnv counter(KillEnv::kCountOnly, 0, &power);
      run();
      powerPoints = counter.calls;
    }
    ASSERT_EQ(State(), clean) << what << ": a clean run over the power-loss model differs";
    ASSERT_GT(powerPoints, points) << what << ": no sync counted";

    uint64_t tried = 0, killed = 0;
    const uint64_t stride = Stride();
    uint64_t way = 0;
    for (bool cut : {false, true}) {
      const uint64_t calls = cut ? powerPoints : points;
      const char* how = cut ? ", then a power cut" : "";
      for (KillEnv::Mode mode : {KillEnv::kBefore, KillEnv::kAfter, KillEnv::kTorn}) {
        const uint64_t first = 1 + way++ % stride;
        for (uint64_t n = first; n <= calls; n += stride) {
          Reset();
          const std::string point = std::to_string(int(mode)) + " " + std::to_string(n) + " " +
                                    std::to_string(int(cut)) + " " + root_;
          const std::string died = cvtest::RunKilledChild(point, [&] { KilledRun(mode, n, cut, run); });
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
