// The file a response body is written to: a new file with an unguessable
// name in the caller's temporary directory, created exclusively so that an
// existing file or link of that name is never written through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/env.h"

namespace cvinetr {

class ResponseFile {
 public:
  ResponseFile() = default;
  ~ResponseFile();  // removes the file unless Keep() was called
  ResponseFile(const ResponseFile&) = delete;
  ResponseFile& operator=(const ResponseFile&) = delete;

  platform::Status Create(const std::string& directory);
  platform::Status Append(const char* data, size_t n);
  // Closes the file and keeps it; its path stays valid.
  platform::Status Keep();

  const std::string& path() const { return path_; }
  uint64_t size() const { return size_; }

 private:
  std::unique_ptr<platform::File> file_;
  std::string path_;
  uint64_t size_ = 0;
  bool kept_ = false;
};

}  // namespace cvinetr
