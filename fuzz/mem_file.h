// A platform::File over bytes in memory, so fuzz inputs reach readers that
// take a File without touching the disk.
#pragma once

#include <string>

#include "platform/os/env.h"

namespace fuzz {

class MemFile : public platform::File {
 public:
  explicit MemFile(std::string bytes) : bytes_(std::move(bytes)) {}
  platform::Status ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) override;
  platform::Status WriteAt(uint64_t offset, const void* buf, size_t n) override;
  platform::Status Size(uint64_t* size) override;
  platform::Status Truncate(uint64_t size) override;
  platform::Status Sync() override { return platform::Status::Ok(); }
  platform::Status Close() override { return platform::Status::Ok(); }
  const std::string& path() const override { return path_; }

 private:
  std::string bytes_;
  std::string path_ = "<fuzz input>";
};

}  // namespace fuzz
