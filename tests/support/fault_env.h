// An Env that wraps another and can make its calls fail or kill the process,
// the way storage engines test what a full disk, a bad sector or a power cut
// does to their files. It counts every call by kind; a fault rule fails the
// n-th call of the chosen kinds with a chosen Status, once or from then on;
// a crash point kills the process with SIGKILL just before, just after or
// (for a write) in the middle of the n-th call of the chosen kinds, with a
// power cut as it dies when asked. It is the one kill-at-call-N Env of every
// crash sweep. Test builds only: nothing that ships links it.
//
// Thread safety: calls may come from several threads at once; set rules,
// hooks and the crash point before the calls they are meant for. Ownership:
// the wrapped Env and a crash point's power-loss Env are the caller's and
// must outlive this one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/env.h"
#include "platform/os/env_wrapper.h"
#include "power_loss_env.h"

namespace cvtest {

using platform::Env;
using platform::File;
using platform::DirEntry;
using platform::Status;

// The kinds of file call the wrapper counts and can fail.
enum class FileOp : unsigned {
  kOpen = 0,    // Env::OpenFile
  kRead,        // File::ReadAt
  kWrite,       // File::WriteAt
  kSync,        // File::Sync
  kTruncate,    // File::Truncate
  kSize,        // File::Size, Env::GetFileSize
  kClose,       // File::Close
  kRename,      // Env::RenameFile
  kRemove,      // Env::RemoveFile, Env::RemoveDirectory
  kCreateDir,   // Env::CreateDirectory
  kSyncDir,     // Env::SyncDirectory
  kList,        // Env::ListDirectory
  kAttributes,  // Env::SetReadOnly, Env::IsReadOnly
  kCount
};

using FileOpMask = unsigned;
constexpr FileOpMask Mask(FileOp op) { return 1u << unsigned(op); }
inline constexpr FileOpMask kAllOps = (1u << unsigned(FileOp::kCount)) - 1;
// Calls that change what is on disk.
inline constexpr FileOpMask kMutatingOps =
    Mask(FileOp::kWrite) | Mask(FileOp::kTruncate) | Mask(FileOp::kRename) | Mask(FileOp::kRemove);

// "write,rename" -> mask; false on an unknown name ("all" and "mutating" are
// accepted too).
bool ParseFileOpMask(const std::string& text, FileOpMask* mask);

// The failures a disk gives, as the POSIX Env reports them.
Status NoSpaceError(const std::string& what = "injected");
Status IoError(const std::string& what = "injected");
Status PermissionDenied(const std::string& what = "injected");
// Another program holds the file.
Status SharingViolation(const std::string& what = "injected");

struct FaultRule {
  FileOpMask ops = 0;     // the kinds whose calls are counted for this rule
  uint64_t nth = 0;       // 1-based among those calls, counted from Arm()
  Status status;          // what the failing call returns
  bool persistent = false;  // every later call of those kinds fails too
  // A failing write writes its first half before failing, as a full disk
  // may leave a torn write behind.
  bool tornWrite = false;
  // Only calls on paths containing this text, without regard to case, count
  // (empty: every path); a rename counts when either name contains it.
  std::string pathContains;
};

// The usual rule: fail the n-th call of `ops` with `status`.
inline FaultRule FailNth(FileOpMask ops, uint64_t nth, Status status, bool persistent = false) {
  FaultRule r;
  r.ops = ops;
  r.nth = nth;
  r.status = std::move(status);
  r.persistent = persistent;
  return r;
}

// Every call of `ops` on paths containing `pathContains` fails with `status`,
// as when another program holds the file or the disk refuses it.
inline FaultRule Refuse(FileOpMask ops, const std::string& pathContains, Status status) {
  FaultRule r = FailNth(ops, 1, std::move(status), /*persistent=*/true);
  r.pathContains = pathContains;
  return r;
}

// Where a crash point kills the process.
enum class CrashAt {
  kBefore,     // just before the call
  kAfter,      // just after it has returned
  kTornWrite,  // a write with its first half written; any other call before it
};

struct CrashPoint {
  FileOpMask ops = kMutatingOps;  // the kinds whose calls are counted
  uint64_t nth = 0;               // 1-based from SetCrashPoint; 0 only counts
  CrashAt at = CrashAt::kBefore;
  std::string pathContains;       // count only calls on such paths (empty: any)
  // A power cut as the process dies: this power-loss Env (below the fault
  // Env) first puts back what no sync made durable. Null: a plain kill, the
  // page cache intact.
  PowerLossEnv* powerCut = nullptr;
};

// Ends the process at once, as SIGKILL does: no destructor, flush or exit
// handler runs.
[[noreturn]] void KillSelf();

class FaultEnv : public platform::EnvWrapper {
 public:
  explicit FaultEnv(Env* base);
  ~FaultEnv() override;

  // Replaces the current rules with this one and restarts its count.
  void Arm(const FaultRule& rule);
  // Adds a rule beside those armed, with a count of its own.
  void AddRule(const FaultRule& rule);
  void Disarm();
  // True once an armed rule has failed a call.
  bool Fired() const;
  uint64_t FaultsInjected() const;

  // Replaces the crash point and restarts its count. (Inline, so that only a
  // program that cuts the power links the power-loss Env.)
  void SetCrashPoint(const CrashPoint& point) {
    PowerLossEnv* power = point.powerCut;
    ArmCrashPoint(point, power ? std::function<void()>([power] { power->DropUnsyncedData(); }) : nullptr);
  }
  // Kills the process at the n-th call (1-based) of `ops` counted from now,
  // on paths containing `pathContains` (empty: any); n = 0 only counts.
  void SetCrashPoint(FileOpMask ops, uint64_t n, bool after, const std::string& pathContains = "");
  // Calls of the crash point's kinds made so far.
  uint64_t CrashCountedCalls() const;

  // Called before every call, outside the Env's lock, with the open flags of
  // an open (0 otherwise); a failed Status fails the call. A test that must
  // act at a chosen call (another workstation's append, a kill) acts here.
  using CallHook = std::function<Status(FileOp op, const std::string& path, unsigned openFlags)>;
  void SetCallHook(CallHook hook);
  // No read delivers more than n bytes (0: no limit), as a network file may
  // return short reads.
  void SetReadLimit(size_t n);
  // Told of every read with the number of bytes asked for.
  void SetReadObserver(std::function<void(const std::string& path, size_t asked)> observer);

  // Syncs (of files and directories) are counted but not made.
  void SetSkipSync(bool skip);

  uint64_t Calls(FileOp op) const;
  uint64_t Calls(FileOpMask ops) const;
  void ResetCounts();

  Status OpenFile(const std::string& path, unsigned flags, std::unique_ptr<File>* out) override;
  // Counted and failed as an open of "<dir><prefix>" with no flags.
  Status CreateTempFile(const std::string& dir, const std::string& prefix, std::unique_ptr<File>* out) override;
  // Counted and failed as an attribute call on the file's path.
  Status MatchAccess(File* file, const std::string& original) override;
  Status ListDirectory(const std::string& dir, std::vector<DirEntry>* out) override;
  Status RemoveFile(const std::string& path) override;
  Status RemoveDirectory(const std::string& path) override;
  Status RenameFile(const std::string& from, const std::string& to) override;
  Status CreateDirectory(const std::string& path) override;
  Status SyncDirectory(const std::string& dir) override;
  Status GetFileSize(const std::string& path, uint64_t* size) override;
  Status SetReadOnly(const std::string& path, bool readOnly) override;
  Status IsReadOnly(const std::string& path, bool* readOnly) override;

  Env* base() const { return target(); }

 private:
  friend class FaultFile;

  // What a call must do, decided before it is made.
  struct Decision {
    bool fail = false;
    bool torn = false;
    bool crashAfter = false;
    bool crashTorn = false;  // write half, then crash
    Status status;
  };
  // The crash point, with what cuts the power before the kill (or nothing).
  void ArmCrashPoint(const CrashPoint& point, std::function<void()> powerCut);
  Decision Before(FileOp op, const std::string& path, const std::string& otherPath = "", unsigned openFlags = 0);
  void After(const Decision& d);
  [[noreturn]] void Crash();

  CallHook hook_;
  std::function<void(const std::string&, size_t)> readObserver_;
  std::atomic<size_t> readLimit_{0};
  mutable std::mutex mu_;
  uint64_t calls_[unsigned(FileOp::kCount)] = {};
  struct ArmedRule {
    FaultRule rule;
    uint64_t count = 0;
  };
  std::vector<ArmedRule> rules_;
  bool fired_ = false;
  uint64_t injected_ = 0;
  CrashPoint crash_{0, 0, CrashAt::kBefore, "", nullptr};
  std::function<void()> powerCut_;
  uint64_t crashCount_ = 0;
  std::atomic<bool> skipSync_{false};
};

// Installs a FaultEnv over the current default Env for the object's
// lifetime, and puts the previous one back.
class ScopedFaultEnv {
 public:
  ScopedFaultEnv();
  ~ScopedFaultEnv();
  ScopedFaultEnv(const ScopedFaultEnv&) = delete;
  ScopedFaultEnv& operator=(const ScopedFaultEnv&) = delete;
  FaultEnv* operator->() { return &env_; }
  FaultEnv& env() { return env_; }

 private:
  Env* previous_;
  FaultEnv env_;
};

}  // namespace cvtest
