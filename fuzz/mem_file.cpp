#include "mem_file.h"

#include <cstring>

namespace fuzz {

platform::Status MemFile::ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) {
  *got = offset >= bytes_.size() ? 0 : std::min<uint64_t>(n, bytes_.size() - offset);
  if (*got) std::memcpy(buf, bytes_.data() + offset, *got);
  return platform::Status::Ok();
}

platform::Status MemFile::WriteAt(uint64_t offset, const void* buf, size_t n) {
  if (bytes_.size() < offset + n) bytes_.resize(offset + n);
  std::memcpy(bytes_.data() + offset, buf, n);
  return platform::Status::Ok();
}

platform::Status MemFile::Size(uint64_t* size) {
  *size = bytes_.size();
  return platform::Status::Ok();
}

platform::Status MemFile::Truncate(uint64_t size) {
  bytes_.resize(size);
  return platform::Status::Ok();
}

}  // namespace fuzz
