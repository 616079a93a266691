#include "journal_test_util.h"

#include <algorithm>

namespace jtest {
namespace {

class HookFile : public platform::File {
 public:
  HookFile(std::unique_ptr<platform::File> f, HookEnv* env) : f_(std::move(f)), env_(env) {}
  platform::Status ReadAt(uint64_t o, void* b, size_t n, size_t* got) override {
    if (platform::Status s = Hook("read"); !s.ok()) return s;
    if (env_->readCap) n = std::min(n, env_->readCap);
    return f_->ReadAt(o, b, n, got);
  }
  platform::Status WriteAt(uint64_t o, const void* b, size_t n) override {
    ++env_->writeCalls;
    if (platform::Status s = Hook("write"); !s.ok()) return s;
    return f_->WriteAt(o, b, n);
  }
  platform::Status Size(uint64_t* s) override { return f_->Size(s); }
  platform::Status Truncate(uint64_t s) override {
    if (platform::Status st = Hook("truncate"); !st.ok()) return st;
    return f_->Truncate(s);
  }
  platform::Status Sync() override {
    if (platform::Status s = Hook("sync"); !s.ok()) return s;
    return f_->Sync();
  }
  platform::Status Close() override { return f_->Close(); }
  const std::string& path() const override { return f_->path(); }

 private:
  platform::Status Hook(const char* op) { return env_->onFileOp ? env_->onFileOp(f_->path(), op) : platform::Status(); }
  std::unique_ptr<platform::File> f_;
  HookEnv* env_;
};

}  // namespace

platform::Status HookEnv::OpenFile(const std::string& path, unsigned flags, std::unique_ptr<platform::File>* out) {
  if (onOpen) {
    platform::Status s = onOpen(path, flags);
    if (!s.ok()) return s;
  }
  std::unique_ptr<platform::File> f;
  platform::Status s = base()->OpenFile(path, flags, &f);
  if (!s.ok()) return s;
  out->reset(new HookFile(std::move(f), this));
  return s;
}

}  // namespace jtest
