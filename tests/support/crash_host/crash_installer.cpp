// The crash point of a test copy of the host program, taken from its
// environment and installed as the default Env before main runs. Linked only
// into the crash tests' copy of the program (bin/cvdbrx-crash) and the tests
// of this file; the shipped program and libraries never read these:
//   CVDBRX_CRASH_AT=N            kill at the N-th counted call (1-based)
//   CVDBRX_CRASH_KINDS=a,b,...   kinds counted (default write,truncate,rename,remove)
//   CVDBRX_CRASH_AFTER=1         kill just after the call instead of before it
//   CVDBRX_CRASH_PATH=TEXT       count only calls on paths containing TEXT
//   CVDBRX_CRASH_COUNT_FILE=F    at exit, write the number of counted calls to F
//   CVDBRX_CRASH_NO_SYNC=1       syncs return at once (a killed process leaves
//                                the page cache as it was, so they change
//                                nothing a crash test sees)
//   CVDBRX_CRASH_POWER_LOSS=1    at the crash point, first put back what the
//                                last syncs made durable (a power cut)
//   CVDBRX_CRASH_NO_SLEEP=1      sleeps return at once, the clock moving on
//   CVDBRX_CRASH_SIGNAL=S[,S2]   raise signal S (a number) at the point below,
//                                and S2 at the next such point after it
//   CVDBRX_CRASH_SIGNAL_SLEEP=N  the point: the N-th sleep (with NO_SLEEP;
//                                the scheduled run's settle pause is the 1st)
//   CVDBRX_CRASH_SIGNAL_OPEN=T   the point: an open for writing of a path
//                                containing T (the host program's own
//                                checks and snapshots only read)
// CVDBRX_CRASH_AT=0 installs the counter without any crash point, so a driver
// can learn how many crash points a run has.
#include "crash_host/crash_installer.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "power_loss_env.h"

namespace cvtest {
namespace {

FaultEnv* g_crashEnv = nullptr;
std::string* g_countFile = nullptr;

bool EnvFlag(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}

// The signals CVDBRX_CRASH_SIGNAL names, raised one per point reached.
class SignalPoints {
 public:
  SignalPoints() {
    const char* v = std::getenv("CVDBRX_CRASH_SIGNAL");
    for (const char* p = v ? v : ""; *p;) {
      char* end = nullptr;
      const long s = std::strtol(p, &end, 10);
      if (end == p) break;
      signals_.push_back(int(s));
      p = *end == ',' ? end + 1 : end;
    }
  }
  bool any() const { return !signals_.empty(); }
  // A point is reached: the next signal, if any is left.
  void Reached() {
    const size_t n = next_.fetch_add(1);
    if (n < signals_.size()) std::raise(signals_[n]);
  }

 private:
  std::vector<int> signals_;
  std::atomic<size_t> next_{0};
};

SignalPoints* g_signals = nullptr;

// A clock whose sleeps return at once and move its time on; the N-th sleep
// and those after it may be signal points.
class NoSleepClock : public platform::Clock {
 public:
  NoSleepClock() {
    const char* v = std::getenv("CVDBRX_CRASH_SIGNAL_SLEEP");
    signalAt_ = v ? std::strtol(v, nullptr, 10) : 0;
  }
  void SleepMs(uint32_t ms) override {
    slept_ += ms;
    const long n = ++sleeps_;
    if (g_signals && signalAt_ > 0 && n >= signalAt_) g_signals->Reached();
  }
  int64_t NowMs() override { return platform::SystemClock()->NowMs() + slept_; }

 private:
  std::atomic<int64_t> slept_{0};
  std::atomic<long> sleeps_{0};
  long signalAt_ = 0;
};

void WriteCrashCount() {
  if (!g_crashEnv || !g_countFile) return;
  // Straight to the system: this file is the driver's, not the program's.
  std::string text = std::to_string(g_crashEnv->CrashCountedCalls()) + "\n";
  int fd = ::open(g_countFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t w = ::write(fd, text.data(), text.size());
  (void)w;
  ::close(fd);
}

struct CrashEnvInstaller {
  CrashEnvInstaller() {
    const bool noSync = EnvFlag("CVDBRX_CRASH_NO_SYNC");
    g_signals = new SignalPoints;
    if (EnvFlag("CVDBRX_CRASH_NO_SLEEP")) platform::SetDefaultClock(new NoSleepClock);
    const char* at = std::getenv("CVDBRX_CRASH_AT");
    const char* signalOpen = std::getenv("CVDBRX_CRASH_SIGNAL_OPEN");
    if (g_signals->any() && signalOpen && *signalOpen && (!at || !*at)) {
      // Opens as signal points, without a crash point.
      const std::string text = signalOpen;
      FaultEnv* env = new FaultEnv(platform::DefaultEnv());
      env->SetCallHook([text](FileOp op, const std::string& path, unsigned flags) {
        if (op == FileOp::kOpen && (flags & platform::kOpenWrite) != 0 && path.find(text) != std::string::npos)
          g_signals->Reached();
        return Status();
      });
      platform::SetDefaultEnv(env);
      return;
    }
    if (!at || !*at) return;
    char* end = nullptr;
    unsigned long long n = std::strtoull(at, &end, 10);
    if (*end != '\0') return;
    FileOpMask ops = kMutatingOps;
    if (const char* kinds = std::getenv("CVDBRX_CRASH_KINDS"); kinds && *kinds) {
      if (!ParseFileOpMask(kinds, &ops)) return;
    }
    // Never freed: file calls may come from other static destructors.
    platform::Env* base = platform::DefaultEnv();
    PowerLossEnv* power = nullptr;
    if (EnvFlag("CVDBRX_CRASH_POWER_LOSS")) {
      power = new PowerLossEnv(base);
      power->SetSkipRealSync(noSync);
      base = power;
    }
    g_crashEnv = new FaultEnv(base);
    const char* onPath = std::getenv("CVDBRX_CRASH_PATH");
    g_crashEnv->SetCrashPoint(CrashPoint{ops, n, EnvFlag("CVDBRX_CRASH_AFTER") ? CrashAt::kAfter : CrashAt::kBefore,
                                         onPath ? onPath : "", power});
    if (!power) g_crashEnv->SetSkipSync(noSync);
    platform::SetDefaultEnv(g_crashEnv);
    if (const char* f = std::getenv("CVDBRX_CRASH_COUNT_FILE"); f && *f) {
      g_countFile = new std::string(f);
      std::atexit(WriteCrashCount);
    }
  }
};

CrashEnvInstaller g_installer;

}  // namespace

FaultEnv* ProcessCrashEnv() { return g_crashEnv; }

}  // namespace cvtest
