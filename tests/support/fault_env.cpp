#include "fault_env.h"

#include "platform/os/path.h"

#ifdef _WIN32
#include <windows.h>
#undef CreateDirectory
#undef RemoveDirectory
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

namespace cvtest {
namespace {

const char* const kOpNames[] = {"open",  "read",   "write",  "sync",    "truncate", "size",      "close",
                                "rename", "remove", "mkdir", "syncdir", "list",     "attributes"};
static_assert(sizeof(kOpNames) / sizeof(kOpNames[0]) == unsigned(FileOp::kCount));

// Names resolve without regard to case, so a path filter matches that way.
bool Contains(const std::string& path, const std::string& text) {
  return platform::ToLowerAscii(path).find(platform::ToLowerAscii(text)) != std::string::npos;
}

}  // namespace

[[noreturn]] void KillSelf() {
  // SIGKILL cannot be caught: no destructor, flush or exit handler runs, as
  // when the machine loses power with the page cache intact.
#ifdef _WIN32
  ::TerminateProcess(::GetCurrentProcess(), 137);  // as a shell reports SIGKILL
  for (;;) ::Sleep(INFINITE);
#else
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
#endif
}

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
Status SharingViolation(const std::string& what) {
  return Status::Error(Status::kSharingViolation, EWOULDBLOCK, what + ": held by another program");
}

// A file of the wrapped Env whose calls pass through the wrapper's rules.
class FaultFile : public platform::FileWrapper {
 public:
  FaultFile(FaultEnv* env, std::unique_ptr<File> base) : FileWrapper(std::move(base)), env_(env) {}

  Status ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) override {
    FaultEnv::Decision d = env_->Before(FileOp::kRead, path());
    if (d.fail) {
      *got = 0;
      return d.status;
    }
    if (env_->readObserver_) env_->readObserver_(path(), n);
    if (size_t limit = env_->readLimit_; limit != 0 && n > limit) n = limit;
    Status s = target()->ReadAt(offset, buf, n, got);
    env_->After(d);
    return s;
  }

  Status WriteAt(uint64_t offset, const void* buf, size_t n) override {
    FaultEnv::Decision d = env_->Before(FileOp::kWrite, path());
    if (d.crashTorn) {
      target()->WriteAt(offset, buf, n / 2);
      env_->Crash();
    }
    if (d.fail) {
      if (d.torn && n > 1) target()->WriteAt(offset, buf, n / 2);
      return d.status;
    }
    Status s = target()->WriteAt(offset, buf, n);
    env_->After(d);
    return s;
  }

  Status Size(uint64_t* size) override { return Pass(FileOp::kSize, [&] { return target()->Size(size); }); }
  Status Truncate(uint64_t size) override {
    return Pass(FileOp::kTruncate, [&] { return target()->Truncate(size); });
  }
  Status Sync() override {
    return Pass(FileOp::kSync, [&] { return env_->skipSync_ ? Status::Ok() : target()->Sync(); });
  }

  Status Close() override {
    if (closed_) return Status::Ok();
    FaultEnv::Decision d = env_->Before(FileOp::kClose, path());
    // The descriptor goes either way, as close(2) releases it even when it
    // reports an error.
    closed_ = true;
    Status s = target()->Close();
    env_->After(d);
    return d.fail ? d.status : s;
  }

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
  bool closed_ = false;
};

FaultEnv::FaultEnv(Env* base) : EnvWrapper(base) {}
FaultEnv::~FaultEnv() = default;

void FaultEnv::Arm(const FaultRule& rule) {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.assign(1, ArmedRule{rule, 0});
  fired_ = false;
}

void FaultEnv::AddRule(const FaultRule& rule) {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.push_back(ArmedRule{rule, 0});
}

void FaultEnv::Disarm() {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.clear();
}

bool FaultEnv::Fired() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fired_;
}

uint64_t FaultEnv::FaultsInjected() const {
  std::lock_guard<std::mutex> lock(mu_);
  return injected_;
}

void FaultEnv::ArmCrashPoint(const CrashPoint& point, std::function<void()> powerCut) {
  std::lock_guard<std::mutex> lock(mu_);
  crash_ = point;
  powerCut_ = std::move(powerCut);
  crashCount_ = 0;
}

void FaultEnv::SetCrashPoint(FileOpMask ops, uint64_t n, bool after, const std::string& pathContains) {
  ArmCrashPoint(CrashPoint{ops, n, after ? CrashAt::kAfter : CrashAt::kBefore, pathContains, nullptr}, nullptr);
}

uint64_t FaultEnv::CrashCountedCalls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return crashCount_;
}

void FaultEnv::SetSkipSync(bool skip) { skipSync_ = skip; }

void FaultEnv::SetCallHook(CallHook hook) {
  std::lock_guard<std::mutex> lock(mu_);
  hook_ = std::move(hook);
}

void FaultEnv::SetReadLimit(size_t n) { readLimit_ = n; }

void FaultEnv::SetReadObserver(std::function<void(const std::string&, size_t)> observer) {
  readObserver_ = std::move(observer);
}

void FaultEnv::Crash() {
  std::function<void()> powerCut;
  {
    std::lock_guard<std::mutex> lock(mu_);
    powerCut = powerCut_;
  }
  if (powerCut) powerCut();
  KillSelf();
}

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

void FaultEnv::ResetCounts() {
  std::lock_guard<std::mutex> lock(mu_);
  for (uint64_t& c : calls_) c = 0;
  injected_ = 0;
}

FaultEnv::Decision FaultEnv::Before(FileOp op, const std::string& path, const std::string& otherPath,
                                    unsigned openFlags) {
  Decision d;
  bool crashNow = false;
  auto on = [&](const std::string& text) {
    return text.empty() || Contains(path, text) || (!otherPath.empty() && Contains(otherPath, text));
  };
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++calls_[unsigned(op)];
    if ((crash_.ops & Mask(op)) && on(crash_.pathContains)) {
      ++crashCount_;
      if (crash_.nth != 0 && crashCount_ == crash_.nth) {
        if (crash_.at == CrashAt::kAfter) {
          d.crashAfter = true;
        } else if (crash_.at == CrashAt::kTornWrite && op == FileOp::kWrite) {
          d.crashTorn = true;
        } else {
          crashNow = true;
        }
      }
    }
    for (ArmedRule& r : rules_) {
      if (crashNow || d.crashTorn || d.fail || !(r.rule.ops & Mask(op)) || !on(r.rule.pathContains)) continue;
      ++r.count;
      if (r.count == r.rule.nth || (r.rule.persistent && r.rule.nth != 0 && r.count > r.rule.nth)) {
        d.fail = true;
        d.torn = r.rule.tornWrite;
        d.status = r.rule.status.ok() ? IoError(path) : r.rule.status;
        fired_ = true;
        ++injected_;
      }
    }
  }
  if (crashNow) Crash();
  CallHook hook;
  if (!d.fail && !d.crashTorn) {
    std::lock_guard<std::mutex> lock(mu_);
    hook = hook_;
  }
  if (hook) {
    Status s = hook(op, path, openFlags);
    if (!s.ok()) {
      d.fail = true;
      d.torn = false;
      d.status = s;
    }
  }
  return d;
}

void FaultEnv::After(const Decision& d) {
  if (d.crashAfter) Crash();
}

Status FaultEnv::OpenFile(const std::string& path, unsigned flags, std::unique_ptr<File>* out) {
  Decision d = Before(FileOp::kOpen, path, "", flags);
  if (d.fail) return d.status;
  std::unique_ptr<File> f;
  Status s = target()->OpenFile(path, flags, &f);
  if (s.ok()) out->reset(new FaultFile(this, std::move(f)));
  After(d);
  return s;
}

Status FaultEnv::CreateTempFile(const std::string& dir, const std::string& prefix, std::unique_ptr<File>* out) {
  // Counted under the name it will have, short of its random part.
  Decision d = Before(FileOp::kOpen, platform::WithTrailingSeparator(dir) + prefix);
  if (d.fail) return d.status;
  std::unique_ptr<File> f;
  Status s = target()->CreateTempFile(dir, prefix, &f);
  if (s.ok()) out->reset(new FaultFile(this, std::move(f)));
  After(d);
  return s;
}

Status FaultEnv::MatchAccess(File* file, const std::string& original) {
  Decision d = Before(FileOp::kAttributes, file ? file->path() : original);
  if (d.fail) return d.status;
  Status s = target()->MatchAccess(file, original);
  After(d);
  return s;
}

Status FaultEnv::ListDirectory(const std::string& dir, std::vector<DirEntry>* out) {
  Decision d = Before(FileOp::kList, dir);
  if (d.fail) return d.status;
  Status s = target()->ListDirectory(dir, out);
  After(d);
  return s;
}

Status FaultEnv::RemoveFile(const std::string& path) {
  Decision d = Before(FileOp::kRemove, path);
  if (d.fail) return d.status;
  Status s = target()->RemoveFile(path);
  After(d);
  return s;
}

Status FaultEnv::RemoveDirectory(const std::string& path) {
  Decision d = Before(FileOp::kRemove, path);
  if (d.fail) return d.status;
  Status s = target()->RemoveDirectory(path);
  After(d);
  return s;
}

Status FaultEnv::RenameFile(const std::string& from, const std::string& to) {
  Decision d = Before(FileOp::kRename, from, to);
  if (d.fail) return d.status;
  Status s = target()->RenameFile(from, to);
  After(d);
  return s;
}

Status FaultEnv::CreateDirectory(const std::string& path) {
  Decision d = Before(FileOp::kCreateDir, path);
  if (d.fail) return d.status;
  Status s = target()->CreateDirectory(path);
  After(d);
  return s;
}

Status FaultEnv::SyncDirectory(const std::string& dir) {
  Decision d = Before(FileOp::kSyncDir, dir);
  if (d.fail) return d.status;
  Status s = skipSync_ ? Status::Ok() : target()->SyncDirectory(dir);
  After(d);
  return s;
}

Status FaultEnv::GetFileSize(const std::string& path, uint64_t* size) {
  Decision d = Before(FileOp::kSize, path);
  if (d.fail) return d.status;
  Status s = target()->GetFileSize(path, size);
  After(d);
  return s;
}

Status FaultEnv::SetReadOnly(const std::string& path, bool readOnly) {
  Decision d = Before(FileOp::kAttributes, path);
  if (d.fail) return d.status;
  Status s = target()->SetReadOnly(path, readOnly);
  After(d);
  return s;
}

Status FaultEnv::IsReadOnly(const std::string& path, bool* readOnly) {
  Decision d = Before(FileOp::kAttributes, path);
  if (d.fail) return d.status;
  Status s = target()->IsReadOnly(path, readOnly);
  After(d);
  return s;
}

ScopedFaultEnv::ScopedFaultEnv() : previous_(platform::DefaultEnv()), env_(previous_) {
  platform::SetDefaultEnv(&env_);
}
ScopedFaultEnv::~ScopedFaultEnv() {
  platform::SetDefaultEnv(previous_ == platform::SystemEnv() ? nullptr : previous_);
}

}  // namespace cvtest
