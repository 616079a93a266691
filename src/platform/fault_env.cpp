/*
 * Puts counting, injected failures and crash points in front of another Env. A counted call first
 * goes to Before, which takes mu_, advances the counters and returns a Decision; the caller then
 * either returns the Decision's status or makes the base call and passes the Decision to After,
 * which may kill the process. Files opened here come back as FaultFile objects holding a plain
 * pointer to the FaultEnv, so it must outlive them. During static initialization, g_installer may
 * read a crash point from environment variables and make a FaultEnv the default Env.
 */
#include "platform/fault_env.h"

#include "platform/os/clock.h"
#include "platform/os/path.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// Indexed by FileOp, so the order must follow the enumerators; the assertion below catches a wrong
// count but not two names swapped.
const char* const kOpNames[] = {"open",  "read",   "write",  "sync",    "truncate", "size",      "close",
                                "rename", "remove", "mkdir", "syncdir", "list",     "attributes"};
static_assert(sizeof(kOpNames) / sizeof(kOpNames[0]) == unsigned(FileOp::kCount));

[[noreturn]] void KillSelf() {
  // SIGKILL cannot be caught: no destructor, flush or exit handler runs, as
  // when the machine loses power with the page cache intact.
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}

}  // namespace

// Splits at commas, trims spaces and joins the bits of the names. For "write, rename", write is
// kind 2 and rename kind 7, giving 4 | 128 = 132. Empty items are skipped, but a text that names
// nothing returns false, as does an unknown name, and *mask is then left unchanged.
bool ParseFileOpMask(const std::string& text, FileOpMask* mask) {
  FileOpMask m = 0;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find(',', i);
    if (j == std::string::npos) j = text.size();
    std::string name = text.substr(i, j - i);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    if (!name.empty()) {
      bool known = false;
      if (name == "all") {
        m |= kAllOps;
        known = true;
      } else if (name == "mutating") {
        m |= kMutatingOps;
        known = true;
      }
      for (unsigned k = 0; k < unsigned(FileOp::kCount) && !known; ++k) {
        if (name == kOpNames[k]) {
          m |= Mask(FileOp(k));
          known = true;
        }
      }
      if (!known) return false;
    }
    i = j + 1;
  }
  if (m == 0) return false;
  *mask = m;
  return true;
}

Status NoSpaceError(const std::string& what) {
  return Status::Error(Status::kNoSpace, ENOSPC, what + ": " + std::strerror(ENOSPC));
}
Status IoError(const std::string& what) {
  return Status::Error(Status::kIoError, EIO, what + ": " + std::strerror(EIO));
}
Status PermissionDenied(const std::string& what) {
  return Status::Error(Status::kAccessDenied, EACCES, what + ": " + std::strerror(EACCES));
}

// A file of the wrapped Env whose calls pass through the wrapper's rules.
class FaultFile : public File {
 public:
  FaultFile(FaultEnv* env, std::unique_ptr<File> base) : env_(env), base_(std::move(base)) {}

  Status ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) override {
    FaultEnv::Decision d = env_->Before(FileOp::kRead, path());
    if (d.fail) {
      *got = 0;
      return d.status;
    }
    Status s = base_->ReadAt(offset, buf, n, got);
    env_->After(d);
    return s;
  }

  Status WriteAt(uint64_t offset, const void* buf, size_t n) override {
    FaultEnv::Decision d = env_->Before(FileOp::kWrite, path());
    if (d.fail) {
      // A torn write of 4096 bytes sends the first 2048 to the file; a single byte cannot be
      // halved, so nothing is written. The caller gets the rule's status whatever the base write
      // returned.
      if (d.torn && n > 1) base_->WriteAt(offset, buf, n / 2);
      return d.status;
    }
    Status s = base_->WriteAt(offset, buf, n);
    env_->After(d);
    return s;
  }

  Status Size(uint64_t* size) override { return Pass(FileOp::kSize, [&] { return base_->Size(size); }); }
  Status Truncate(uint64_t size) override {
    return Pass(FileOp::kTruncate, [&] { return base_->Truncate(size); });
  }
  Status Sync() override {
    // Before has already counted the sync, so skipping it here leaves the numbering of calls
    // unchanged.
    return Pass(FileOp::kSync, [&] { return env_->skipSync_ ? Status::Ok() : base_->Sync(); });
  }

  Status Close() override {
    // A repeated Close is not counted and cannot meet a fault. Destroying the file without Close
    // counts nothing either, since only base_ is destroyed.
    if (closed_) return Status::Ok();
    FaultEnv::Decision d = env_->Before(FileOp::kClose, path());
    // The descriptor goes either way, as close(2) releases it even when it
    // reports an error.
    closed_ = true;
    Status s = base_->Close();
    env_->After(d);
    return d.fail ? d.status : s;
  }

  const std::string& path() const override { return base_->path(); }
  File* Base() override { return base_->Base(); }

 private:
  template <typename F>
  Status Pass(FileOp op, F call) {
    FaultEnv::Decision d = env_->Before(op, path());
    if (d.fail) return d.status;
    Status s = call();
    env_->After(d);
    return s;
  }

  FaultEnv* env_;
  std::unique_ptr<File> base_;
  bool closed_ = false;
};

FaultEnv::FaultEnv(Env* base) : base_(base) {}
FaultEnv::~FaultEnv() = default;

// Restarts the rule's count and clears fired_, but injected_ runs on across rules until
// ResetCounts.
void FaultEnv::Arm(const FaultRule& rule) {
  std::lock_guard<std::mutex> lock(mu_);
  rule_ = rule;
  armed_ = true;
  ruleCount_ = 0;
  fired_ = false;
}

void FaultEnv::Disarm() {
  std::lock_guard<std::mutex> lock(mu_);
  armed_ = false;
}

bool FaultEnv::Fired() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fired_;
}

uint64_t FaultEnv::FaultsInjected() const {
  std::lock_guard<std::mutex> lock(mu_);
  return injected_;
}

void FaultEnv::SetCrashPoint(FileOpMask ops, uint64_t n, bool after, const std::string& pathContains) {
  std::lock_guard<std::mutex> lock(mu_);
  crashOps_ = ops;
  crashAt_ = n;
  crashAfterCall_ = after;
  crashPath_ = pathContains;
  crashCount_ = 0;
}

uint64_t FaultEnv::CrashCountedCalls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return crashCount_;
}

void FaultEnv::SetSkipSync(bool skip) { skipSync_ = skip; }

uint64_t FaultEnv::Calls(FileOp op) const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_[unsigned(op)];
}

uint64_t FaultEnv::Calls(FileOpMask ops) const {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t n = 0;
  for (unsigned k = 0; k < unsigned(FileOp::kCount); ++k) {
    if (ops & Mask(FileOp(k))) n += calls_[k];
  }
  return n;
}

// Leaves ruleCount_ and crashCount_ alone, so an armed rule or a crash point keeps its place in
// its own count.
void FaultEnv::ResetCounts() {
  std::lock_guard<std::mutex> lock(mu_);
  for (uint64_t& c : calls_) c = 0;
  injected_ = 0;
}

// Decides the fate of one call, which is counted even if it then fails or kills. The crash point
// and the fault rule count separately, each by its own kinds and path text. The text is compared
// with regard to case: an open is matched by the name passed in, whereas a FaultFile call is
// matched by the base file's path, which for PosixFile is the resolved one.
FaultEnv::Decision FaultEnv::Before(FileOp op, const std::string& path) {
  Decision d;
  bool crashNow = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++calls_[unsigned(op)];
    if ((crashOps_ & Mask(op)) && (crashPath_.empty() || path.find(crashPath_) != std::string::npos)) {
      ++crashCount_;
      if (crashAt_ != 0 && crashCount_ == crashAt_) {
        if (crashAfterCall_) {
          d.crashAfter = true;
        } else {
          crashNow = true;
        }
      }
    }
    if (!crashNow && armed_ && (rule_.ops & Mask(op)) &&
        (rule_.pathContains.empty() || path.find(rule_.pathContains) != std::string::npos)) {
      ++ruleCount_;
      // With nth 3, a plain rule fails call 3 alone, and a persistent one fails 3, 4, 5 and on. An
      // nth of 0 never fires: the count is at least 1 here, and the second test excludes 0 for
      // persistent rules.
      if (ruleCount_ == rule_.nth || (rule_.persistent && rule_.nth != 0 && ruleCount_ > rule_.nth)) {
        d.fail = true;
        d.torn = rule_.tornWrite;
        // A rule whose status is ok would otherwise report success for a call that was not made,
        // so an I/O error naming the path takes its place.
        d.status = rule_.status.ok() ? IoError(path) : rule_.status;
        fired_ = true;
        ++injected_;
      }
    }
  }
  if (crashNow) KillSelf();
  return d;
}

// Reached once the base call has returned, so the process dies with that call's effect in place
// but before the caller sees its result.
void FaultEnv::After(const Decision& d) {
  if (d.crashAfter) KillSelf();
}

Status FaultEnv::OpenFile(const std::string& path, unsigned flags, std::unique_ptr<File>* out) {
  Decision d = Before(FileOp::kOpen, path);
  if (d.fail) return d.status;
  std::unique_ptr<File> f;
  Status s = base_->OpenFile(path, flags, &f);
  if (s.ok()) out->reset(new FaultFile(this, std::move(f)));
  After(d);
  return s;
}

Status FaultEnv::CreateTempFile(const std::string& dir, const std::string& prefix, std::unique_ptr<File>* out) {
  // Counted under the name it will have, short of its random part.
  Decision d = Before(FileOp::kOpen, WithTrailingSeparator(dir) + prefix);
  if (d.fail) return d.status;
  std::unique_ptr<File> f;
  Status s = base_->CreateTempFile(dir, prefix, &f);
  if (s.ok()) out->reset(new FaultFile(this, std::move(f)));
  After(d);
  return s;
}

Status FaultEnv::MatchAccess(File* file, const std::string& original) {
  Decision d = Before(FileOp::kAttributes, file ? file->path() : original);
  if (d.fail) return d.status;
  Status s = base_->MatchAccess(file, original);
  After(d);
  return s;
}

// These two return bool, with no Status to carry a fault, so they bypass counting and crash
// points.
bool FaultEnv::FileExists(const std::string& path) { return base_->FileExists(path); }
bool FaultEnv::DirectoryExists(const std::string& path) { return base_->DirectoryExists(path); }

Status FaultEnv::ListDirectory(const std::string& dir, std::vector<DirEntry>* out) {
  Decision d = Before(FileOp::kList, dir);
  if (d.fail) return d.status;
  Status s = base_->ListDirectory(dir, out);
  After(d);
  return s;
}

Status FaultEnv::RemoveFile(const std::string& path) {
  Decision d = Before(FileOp::kRemove, path);
  if (d.fail) return d.status;
  Status s = base_->RemoveFile(path);
  After(d);
  return s;
}

Status FaultEnv::RemoveDirectory(const std::string& path) {
  Decision d = Before(FileOp::kRemove, path);
  if (d.fail) return d.status;
  Status s = base_->RemoveDirectory(path);
  After(d);
  return s;
}

Status FaultEnv::RenameFile(const std::string& from, const std::string& to) {
  // Path filters see only the source name, so text found only in the target name does not match.
  Decision d = Before(FileOp::kRename, from);
  if (d.fail) return d.status;
  Status s = base_->RenameFile(from, to);
  After(d);
  return s;
}

Status FaultEnv::CreateDirectory(const std::string& path) {
  Decision d = Before(FileOp::kCreateDir, path);
  if (d.fail) return d.status;
  Status s = base_->CreateDirectory(path);
  After(d);
  return s;
}

Status FaultEnv::SyncDirectory(const std::string& dir) {
  Decision d = Before(FileOp::kSyncDir, dir);
  if (d.fail) return d.status;
  Status s = skipSync_ ? Status::Ok() : base_->SyncDirectory(dir);
  After(d);
  return s;
}

Status FaultEnv::GetFileSize(const std::string& path, uint64_t* size) {
  Decision d = Before(FileOp::kSize, path);
  if (d.fail) return d.status;
  Status s = base_->GetFileSize(path, size);
  After(d);
  return s;
}

Status FaultEnv::SetReadOnly(const std::string& path, bool readOnly) {
  Decision d = Before(FileOp::kAttributes, path);
  if (d.fail) return d.status;
  Status s = base_->SetReadOnly(path, readOnly);
  After(d);
  return s;
}

Status FaultEnv::IsReadOnly(const std::string& path, bool* readOnly) {
  Decision d = Before(FileOp::kAttributes, path);
  if (d.fail) return d.status;
  Status s = base_->IsReadOnly(path, readOnly);
  After(d);
  return s;
}

std::string FaultEnv::TempDirectory() { return base_->TempDirectory(); }
std::string FaultEnv::ResolvePath(const std::string& path) { return base_->ResolvePath(path); }

ScopedFaultEnv::ScopedFaultEnv() : previous_(DefaultEnv()), env_(previous_) { SetDefaultEnv(&env_); }
// Null is stored for the POSIX Env because DefaultEnv answers null with it. Nested scopes must end
// in reverse order of creation, or the later one would put back an Env already destroyed.
ScopedFaultEnv::~ScopedFaultEnv() { SetDefaultEnv(previous_ == PosixEnv() ? nullptr : previous_); }

// The crash point of the environment, installed while the library loads.
namespace {

FaultEnv* g_crashEnv = nullptr;

// A clock whose sleeps return at once and move its time on.
class NoSleepClock : public Clock {
 public:
  void SleepMs(uint32_t ms) override { slept_ += ms; }
  // Adds the skipped sleeps to real time: after SleepMs(500) the clock reads 500 ms further on, so
  // a wait loop with a deadline still ends.
  int64_t NowMs() override { return SystemClock()->NowMs() + slept_; }

 private:
  std::atomic<int64_t> slept_{0};
};

bool EnvFlag(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}
std::string* g_countFile = nullptr;

// Runs at normal exit through atexit; a run killed by the crash point leaves the count unwritten.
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
    const char* at = std::getenv("CVDBRX_CRASH_AT");
    if (!at || !*at) return;
    char* end = nullptr;
    unsigned long long n = std::strtoull(at, &end, 10);
    if (*end != '\0') return;
    FileOpMask ops = kMutatingOps;
    if (const char* kinds = std::getenv("CVDBRX_CRASH_KINDS"); kinds && *kinds) {
      if (!ParseFileOpMask(kinds, &ops)) return;
    }
    // Never freed: file calls may come from other static destructors.
    g_crashEnv = new FaultEnv(DefaultEnv());
    const char* onPath = std::getenv("CVDBRX_CRASH_PATH");
    // Set up in full before SetDefaultEnv publishes it, so no call passes through it half
    // configured.
    g_crashEnv->SetCrashPoint(ops, n, EnvFlag("CVDBRX_CRASH_AFTER"), onPath ? onPath : "");
    g_crashEnv->SetSkipSync(EnvFlag("CVDBRX_CRASH_NO_SYNC"));
    SetDefaultEnv(g_crashEnv);
    if (EnvFlag("CVDBRX_CRASH_NO_SLEEP")) SetDefaultClock(new NoSleepClock);
    if (const char* f = std::getenv("CVDBRX_CRASH_COUNT_FILE"); f && *f) {
      g_countFile = new std::string(f);
      std::atexit(WriteCrashCount);
    }
  }
};

// Constructing this object is what runs the installer. The pointers it fills are
// constant-initialized, so no later initializer resets them to null.
CrashEnvInstaller g_installer;

}  // namespace

FaultEnv* ProcessCrashEnv() { return g_crashEnv; }

}  // namespace platform
