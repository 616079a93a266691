// An Env and a File that pass every call on to another, so that an Env which
// changes a few calls (a test's fault or counter, a benchmark's count)
// overrides only those.
//
// Thread safety: that of the target. Ownership: an EnvWrapper does not own
// the Env it forwards to, which must outlive it; a FileWrapper owns its
// target File.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/env.h"

namespace platform {

class FileWrapper : public File {
 public:
  explicit FileWrapper(std::unique_ptr<File> target) : target_(std::move(target)) {}

  Status ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) override {
    return target_->ReadAt(offset, buf, n, got);
  }
  Status WriteAt(uint64_t offset, const void* buf, size_t n) override { return target_->WriteAt(offset, buf, n); }
  Status Size(uint64_t* size) override { return target_->Size(size); }
  Status Truncate(uint64_t size) override { return target_->Truncate(size); }
  Status Sync() override { return target_->Sync(); }
  void WriteBehind() override { target_->WriteBehind(); }
  Status Close() override { return target_->Close(); }
  const std::string& path() const override { return target_->path(); }
  File* Base() override { return target_->Base(); }

  File* target() const { return target_.get(); }

 private:
  std::unique_ptr<File> target_;
};

class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}

  Status OpenFile(const std::string& path, unsigned flags, std::unique_ptr<File>* out) override {
    return target_->OpenFile(path, flags, out);
  }
  bool RenameReplacesOpenFiles() override { return target_->RenameReplacesOpenFiles(); }
  Status CheckSoleOpen(File* file) override { return target_->CheckSoleOpen(file); }
  Status CreateTempFile(const std::string& dir, const std::string& prefix, std::unique_ptr<File>* out) override {
    return target_->CreateTempFile(dir, prefix, out);
  }
  Status MatchAccess(File* file, const std::string& original) override {
    return target_->MatchAccess(file, original);
  }
  bool FileExists(const std::string& path) override { return target_->FileExists(path); }
  bool DirectoryExists(const std::string& path) override { return target_->DirectoryExists(path); }
  Status ListDirectory(const std::string& dir, std::vector<DirEntry>* out) override {
    return target_->ListDirectory(dir, out);
  }
  Status RemoveFile(const std::string& path) override { return target_->RemoveFile(path); }
  Status RemoveDirectory(const std::string& path) override { return target_->RemoveDirectory(path); }
  Status RenameFile(const std::string& from, const std::string& to) override { return target_->RenameFile(from, to); }
  Status CreateDirectory(const std::string& path) override { return target_->CreateDirectory(path); }
  Status SyncDirectory(const std::string& dir) override { return target_->SyncDirectory(dir); }
  Status GetFileSize(const std::string& path, uint64_t* size) override { return target_->GetFileSize(path, size); }
  Status SetReadOnly(const std::string& path, bool readOnly) override { return target_->SetReadOnly(path, readOnly); }
  Status IsReadOnly(const std::string& path, bool* readOnly) override { return target_->IsReadOnly(path, readOnly); }
  std::string TempDirectory() override { return target_->TempDirectory(); }
  std::string ResolvePath(const std::string& path) override { return target_->ResolvePath(path); }

  Env* target() const { return target_; }

 private:
  Env* target_;
};

}  // namespace platform
