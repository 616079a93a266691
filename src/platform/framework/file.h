// The framework's binary file object: a file with a current position, opened
// in one of a few modes, whose failures are raised as FileException. The
// journals and the buffered writer under them stand on it.
//
// Thread safety: one BinaryFile is used by one thread at a time. Ownership:
// the object owns its open file and closes it, without raising, when it is
// destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/env.h"
#include "platform/framework/exceptions.h"

namespace platform {

class BinaryFile {
 public:
  // Open modes, combined with |. Binary always; access is read alone or
  // read and write.
  enum Mode : unsigned {
    kModeRead = 1u << 0,
    kModeReadWrite = 1u << 1,
    kModeCreate = 1u << 2,      // create when missing
    kModeNoTruncate = 1u << 3,  // with kModeCreate: keep an existing file's bytes
    kModeShareExclusive = 1u << 4,  // no other exclusive open while this one holds it
  };
  enum SeekFrom { kBegin, kCurrent, kEnd };

  BinaryFile() = default;
  virtual ~BinaryFile();  // closes the file, ignoring a failure
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;

  // Raises FileException on failure.
  void Open(const std::string& path, unsigned mode);
  // Reports a failure by its result; *error, when given, receives it.
  bool Open(const std::string& path, unsigned mode, FileException* error);
  // Reports a failure as the Env's Status, whose kind tells a file another
  // program holds (kSharingViolation) from every other failure.
  Status TryOpen(const std::string& path, unsigned mode);

  bool IsOpen() const { return file_ != nullptr; }
  const std::string& GetFilePath() const { return path_; }

  uint64_t Seek(int64_t offset, SeekFrom from);  // the new position
  uint64_t SeekToEnd() { return Seek(0, kEnd); }
  uint64_t GetPosition() const { return position_; }
  // Reads up to n bytes at the position; fewer only at the end of the file.
  size_t Read(void* buf, size_t n);
  void Write(const void* buf, size_t n);
  void SetLength(uint64_t length);
  uint64_t GetLength();
  // Makes the written data and the length durable.
  void Flush();
  // Raises a failure of the close; the object is closed either way.
  void Close();
  // Closes without raising.
  void Abort();

 private:
  [[noreturn]] void Fail(const Status& status);
  File* Held();

  std::unique_ptr<File> file_;
  std::string path_;
  uint64_t position_ = 0;
};

}  // namespace platform
