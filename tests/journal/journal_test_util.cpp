/*
 * Opens and creates files through the target Env and hands them back wrapped, so that a test's
 * hooks run ahead of each read, write, truncate and sync. A hook that fails ends the call before
 * the target is reached, which leaves the file on disk as it was. The wrapper looks the hooks up
 * at call time, so a test may change them while a file is open.
 */
#include "journal_test_util.h"

#include <algorithm>

namespace jtest {
namespace {

class HookFile : public platform::FileWrapper {
 public:
  HookFile(std::unique_ptr<platform::File> f, HookEnv* env) : FileWrapper(std::move(f)), env_(env) {}
  platform::Status ReadAt(uint64_t o, void* b, size_t n, size_t* got) override {
    if (platform::Status s = Hook("read"); !s.ok()) return s;
    // Reports the size the caller asked for, before the cap below shortens it.
    if (env_->onRead) env_->onRead(path(), n);
    // Zero means no cap.
    if (env_->readCap) n = std::min(n, env_->readCap);
    return FileWrapper::ReadAt(o, b, n, got);
  }
  platform::Status WriteAt(uint64_t o, const void* b, size_t n) override {
    // Counted before the hook runs, so a write that the hook fails is counted too.
    ++env_->writeCalls;
    if (platform::Status s = Hook("write"); !s.ok()) return s;
    return FileWrapper::WriteAt(o, b, n);
  }
  platform::Status Truncate(uint64_t s) override {
    if (platform::Status st = Hook("truncate"); !st.ok()) return st;
    return FileWrapper::Truncate(s);
  }
  platform::Status Sync() override {
    if (platform::Status s = Hook("sync"); !s.ok()) return s;
    return FileWrapper::Sync();
  }

 private:
  platform::Status Hook(const char* op) { return env_->onFileOp ? env_->onFileOp(path(), op) : platform::Status(); }
  // Not owned: the HookEnv must outlive the files it opened.
  HookEnv* env_;
};

}  // namespace

platform::Status HookEnv::OpenFile(const std::string& path, unsigned flags, std::unique_ptr<platform::File>* out) {
  if (onOpen) {
    platform::Status s = onOpen(path, flags);
    if (!s.ok()) return s;
  }
  std::unique_ptr<platform::File> f;
  platform::Status s = target()->OpenFile(path, flags, &f);
  if (!s.ok()) return s;
  out->reset(new HookFile(std::move(f), this));
  return s;
}

platform::Status HookEnv::CreateTempFile(const std::string& dir, const std::string& prefix,
                                        std::unique_ptr<platform::File>* out) {
  if (onCreateTemp) {
    platform::Status s = onCreateTemp(dir + prefix, 0);
    if (!s.ok()) return s;
  }
  std::unique_ptr<platform::File> f;
  platform::Status s = target()->CreateTempFile(dir, prefix, &f);
  if (!s.ok()) return s;
  out->reset(new HookFile(std::move(f), this));
  return s;
}

}  // namespace jtest
