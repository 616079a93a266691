// The framework's exceptions, thrown by value and caught by reference.
//
// Thread safety: exceptions are values; nothing is shared. Ownership: each
// exception keeps its own copies of its texts.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class InvalidArgException : public Exception {
 public:
  InvalidArgException() : Exception("invalid argument") {}
  explicit InvalidArgException(const std::string& what) : Exception(what) {}
};

class MemoryException : public Exception {
 public:
  MemoryException() : Exception("out of memory") {}
};

class OleException : public Exception {
 public:
  explicit OleException(int32_t hresult);
  int32_t hresult() const { return hresult_; }

 private:
  int32_t hresult_;
};

class FileException : public Exception {
 public:
  enum Cause {
    kNone,
    kGeneric,
    kFileNotFound,
    kBadPath,
    kTooManyOpenFiles,
    kAccessDenied,
    kInvalidFile,
    kRemoveCurrentDir,
    kDirectoryFull,
    kBadSeek,
    kHardIO,
    kSharingViolation,
    kLockViolation,
    kDiskFull,
    kEndOfFile,
  };

  FileException(Cause cause, int osError, const std::string& fileName);
  Cause cause() const { return cause_; }
  int osError() const { return osError_; }
  const std::string& fileName() const { return fileName_; }

 private:
  Cause cause_;
  int osError_;
  std::string fileName_;
};

class Status;
// The file exception that stands for a failed Env call.
[[noreturn]] void ThrowFileException(const Status& status, const std::string& fileName);

}  // namespace platform
