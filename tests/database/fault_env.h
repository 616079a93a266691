// An Env over the operating system's that counts opens, writes and syncs and can
// refuse opens, writes, renames or removals of chosen paths.
#pragma once

#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/path.h"

namespace dbtest {

class FaultEnv : public platform::Env {
 public:
  FaultEnv() : base_(platform::PosixEnv()) { platform::SetDefaultEnv(this); }
  ~FaultEnv() override { platform::SetDefaultEnv(nullptr); }

  // Paths whose lower-cased text contains these are refused.
  std::string refuseOpen;
  std::string refuseRemove;
  std::string refuseWrite;
  std::string refuseRename;  // matched against the new name
  int opens = 0;
  int writes = 0;
  int syncs = 0;
  int removeAttempts = 0;

  platform::Status OpenFile(const std::string& path, unsigned flags, std::unique_ptr<platform::File>* out) override {
    ++opens;
    if (Matches(path, refuseOpen))
      return platform::Status::Error(platform::Status::kSharingViolation, 32, "refused: " + path);
    std::unique_ptr<platform::File> f;
    platform::Status s = base_->OpenFile(path, flags, &f);
    if (s.ok()) *out = std::make_unique<CountingFile>(std::move(f), this, Matches(path, refuseWrite));
    return s;
  }
  bool FileExists(const std::string& p) override { return base_->FileExists(p); }
  bool DirectoryExists(const std::string& p) override { return base_->DirectoryExists(p); }
  platform::Status ListDirectory(const std::string& d, std::vector<platform::DirEntry>* out) override {
    return base_->ListDirectory(d, out);
  }
  platform::Status RemoveFile(const std::string& p) override {
    ++removeAttempts;
    if (Matches(p, refuseRemove)) return platform::Status::Error(platform::Status::kAccessDenied, 5, "refused: " + p);
    return base_->RemoveFile(p);
  }
  platform::Status RemoveDirectory(const std::string& p) override { return base_->RemoveDirectory(p); }
  platform::Status RenameFile(const std::string& a, const std::string& b) override {
    if (Matches(b, refuseRename)) return platform::Status::Error(platform::Status::kAccessDenied, 5, "refused: " + b);
    return base_->RenameFile(a, b);
  }
  platform::Status CreateDirectory(const std::string& p) override { return base_->CreateDirectory(p); }
  platform::Status SyncDirectory(const std::string& d) override { return base_->SyncDirectory(d); }
  platform::Status GetFileSize(const std::string& p, uint64_t* s) override { return base_->GetFileSize(p, s); }
  platform::Status SetReadOnly(const std::string& p, bool r) override { return base_->SetReadOnly(p, r); }
  platform::Status IsReadOnly(const std::string& p, bool* r) override { return base_->IsReadOnly(p, r); }
  std::string TempDirectory() override { return base_->TempDirectory(); }
  std::string ResolvePath(const std::string& p) override { return base_->ResolvePath(p); }

 private:
  static bool Matches(const std::string& path, const std::string& part) {
    return !part.empty() && platform::ToLowerAscii(path).find(platform::ToLowerAscii(part)) != std::string::npos;
  }

  class CountingFile : public platform::File {
   public:
    CountingFile(std::unique_ptr<platform::File> f, FaultEnv* env, bool refuse)
        : f_(std::move(f)), env_(env), refuse_(refuse) {}
    platform::Status ReadAt(uint64_t o, void* b, size_t n, size_t* got) override { return f_->ReadAt(o, b, n, got); }
    platform::Status WriteAt(uint64_t o, const void* b, size_t n) override {
      ++env_->writes;
      if (refuse_) return platform::Status::Error(platform::Status::kNoSpace, 28, "refused write");
      return f_->WriteAt(o, b, n);
    }
    platform::Status Size(uint64_t* s) override { return f_->Size(s); }
    platform::Status Truncate(uint64_t s) override { return f_->Truncate(s); }
    platform::Status Sync() override {
      ++env_->syncs;
      return f_->Sync();
    }
    platform::Status Close() override { return f_->Close(); }
    const std::string& path() const override { return f_->path(); }

   private:
    std::unique_ptr<platform::File> f_;
    FaultEnv* env_;
    bool refuse_;
  };

  platform::Env* base_;
};

}  // namespace dbtest
