// An Env over the operating system's that counts opens, writes and syncs and can
// refuse opens, writes, renames or removals of chosen paths.
#pragma once

#include <memory>
#include <string>

#include "platform/os/env.h"
#include "platform/os/env_wrapper.h"
#include "platform/os/path.h"

namespace dbtest {

// Makes itself the default Env for as long as it lives and passes what it does not refuse to the
// POSIX one. Use one at a time, since the destructor resets the default to nullptr and not to an
// earlier Env. It must outlive the files it opened, which count through a plain pointer to it.
class FaultEnv : public platform::EnvWrapper {
 public:
  FaultEnv() : EnvWrapper(platform::PosixEnv()) { platform::SetDefaultEnv(this); }
  ~FaultEnv() override { platform::SetDefaultEnv(nullptr); }

  // Paths whose lower-cased text contains these are refused.
  std::string refuseOpen;
  std::string refuseRemove;
  // Looked up when a file is opened, so a change does not reach files that are already open.
  std::string refuseWrite;
  std::string refuseRename;  // matched against the new name
  int opens = 0;
  int writes = 0;
  int syncs = 0;
  int removeAttempts = 0;

  platform::Status OpenFile(const std::string& path, unsigned flags, std::unique_ptr<platform::File>* out) override {
    // Counted before the refusal, so that refused attempts show in the count too.
    ++opens;
    if (Matches(path, refuseOpen))
      return platform::Status::Error(platform::Status::kSharingViolation, 32, "refused: " + path);
    std::unique_ptr<platform::File> f;
    platform::Status s = target()->OpenFile(path, flags, &f);
    // The caller's pointer is set only after a successful open.
    if (s.ok()) *out = std::make_unique<CountingFile>(std::move(f), this, Matches(path, refuseWrite));
    return s;
  }
  platform::Status RemoveFile(const std::string& p) override {
    ++removeAttempts;
    if (Matches(p, refuseRemove)) return platform::Status::Error(platform::Status::kAccessDenied, 5, "refused: " + p);
    return target()->RemoveFile(p);
  }
  platform::Status RenameFile(const std::string& a, const std::string& b) override {
    if (Matches(b, refuseRename)) return platform::Status::Error(platform::Status::kAccessDenied, 5, "refused: " + b);
    return target()->RenameFile(a, b);
  }

 private:
  static bool Matches(const std::string& path, const std::string& part) {
    // An empty part has to be ruled out first: find would report it in every path, and an unset
    // field would refuse everything.
    return !part.empty() && platform::ToLowerAscii(path).find(platform::ToLowerAscii(part)) != std::string::npos;
  }

  class CountingFile : public platform::FileWrapper {
   public:
    CountingFile(std::unique_ptr<platform::File> f, FaultEnv* env, bool refuse)
        : FileWrapper(std::move(f)), env_(env), refuse_(refuse) {}
    platform::Status WriteAt(uint64_t o, const void* b, size_t n) override {
      ++env_->writes;
      // Refused before the wrapped file is reached, so no part of the data is written.
      if (refuse_) return platform::Status::Error(platform::Status::kNoSpace, 28, "refused write");
      return FileWrapper::WriteAt(o, b, n);
    }
    platform::Status Sync() override {
      ++env_->syncs;
      return FileWrapper::Sync();
    }

   private:
    FaultEnv* env_;
    bool refuse_;
  };
};

}  // namespace dbtest
