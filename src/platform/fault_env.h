// An Env that wraps another and can make its calls fail or kill the process,
// the way storage engines test what a full disk, a bad sector or a power cut
// does to their files. It counts every call by kind; a fault rule fails the
// n-th call of the chosen kinds with a chosen Status, once or from then on;
// a crash point kills the process with SIGKILL just before (or just after)
// the n-th call of the chosen kinds.
//
// The host program gets a crash point from its environment, installed as the
// default Env before main runs:
//   CVDBRX_CRASH_AT=N            kill at the N-th counted call (1-based)
//   CVDBRX_CRASH_KINDS=a,b,...   kinds counted (default write,truncate,rename,remove)
//   CVDBRX_CRASH_AFTER=1         kill just after the call instead of before it
//   CVDBRX_CRASH_PATH=TEXT       count only calls on paths containing TEXT
//   CVDBRX_CRASH_COUNT_FILE=F    at exit, write the number of counted calls to F
//   CVDBRX_CRASH_NO_SYNC=1       syncs return at once (a killed process leaves
//                                the page cache as it was, so they change
//                                nothing a crash test sees)
//   CVDBRX_CRASH_NO_SLEEP=1      sleeps return at once, the clock moving on
// CVDBRX_CRASH_AT=0 installs the counter without any crash point, so a driver
// can learn how many crash points a run has.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/os/env.h"

namespace platform {

// The kinds of file call the wrapper counts and can fail.
enum class FileOp : unsigned {
  kOpen = 0,    // Env::OpenFile, Env::CreateTempFile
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
  kAttributes,  // Env::SetReadOnly, Env::IsReadOnly, Env::MatchAccess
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

struct FaultRule {
  FileOpMask ops = 0;     // the kinds whose calls are counted for this rule
  uint64_t nth = 0;       // 1-based among those calls, counted from Arm()
  Status status;          // what the failing call returns
  bool persistent = false;  // every later call of those kinds fails too
  // A failing write writes its first half before failing, as a full disk
  // may leave a torn write behind.
  bool tornWrite = false;
  // Only calls on paths containing this text count (empty: every path).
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

class FaultEnv : public Env {
 public:
  explicit FaultEnv(Env* base);
  ~FaultEnv() override;

  // Replaces the current rule and restarts its count.
  void Arm(const FaultRule& rule);
  void Disarm();
  // True once the armed rule has failed a call.
  bool Fired() const;
  uint64_t FaultsInjected() const;

  // Kills the process at the n-th call (1-based) of `ops` counted from now,
  // on paths containing `pathContains` (empty: any); n = 0 only counts.
  void SetCrashPoint(FileOpMask ops, uint64_t n, bool after, const std::string& pathContains = "");
  // Calls of the crash point's kinds made so far.
  uint64_t CrashCountedCalls() const;

  // Syncs (of files and directories) are counted but not made.
  void SetSkipSync(bool skip);

  uint64_t Calls(FileOp op) const;
  uint64_t Calls(FileOpMask ops) const;
  void ResetCounts();

  Status OpenFile(const std::string& path, unsigned flags, std::unique_ptr<File>* out) override;
  Status CreateTempFile(const std::string& dir, const std::string& prefix, std::unique_ptr<File>* out) override;
  Status MatchAccess(File* file, const std::string& original) override;
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  Status ListDirectory(const std::string& dir, std::vector<DirEntry>* out) override;
  Status RemoveFile(const std::string& path) override;
  Status RemoveDirectory(const std::string& path) override;
  Status RenameFile(const std::string& from, const std::string& to) override;
  Status CreateDirectory(const std::string& path) override;
  Status SyncDirectory(const std::string& dir) override;
  Status GetFileSize(const std::string& path, uint64_t* size) override;
  Status SetReadOnly(const std::string& path, bool readOnly) override;
  Status IsReadOnly(const std::string& path, bool* readOnly) override;
  std::string TempDirectory() override;
  std::string ResolvePath(const std::string& path) override;

  Env* base() const { return base_; }

 private:
  friend class FaultFile;

  // What a call must do, decided before it is made.
  struct Decision {
    bool fail = false;
    bool torn = false;
    bool crashAfter = false;
    Status status;
  };
  Decision Before(FileOp op, const std::string& path);
  void After(const Decision& d);

  Env* base_;
  mutable std::mutex mu_;
  uint64_t calls_[unsigned(FileOp::kCount)] = {};
  FaultRule rule_;
  bool armed_ = false;
  uint64_t ruleCount_ = 0;
  bool fired_ = false;
  uint64_t injected_ = 0;
  FileOpMask crashOps_ = 0;
  uint64_t crashAt_ = 0;
  bool crashAfterCall_ = false;
  std::string crashPath_;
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

// The crash Env the environment variables installed at start-up, or nullptr.
FaultEnv* ProcessCrashEnv();

}  // namespace platform
