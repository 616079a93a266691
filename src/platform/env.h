// The operating system behind one small interface, so that tests can swap
// it: files, directories, attributes and exclusive opens. Every file access
// of the engine, the journals and the log goes through the current Env.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Outcome of a file-system call. Kind says what callers act on; sysError is
// the operating system's own code, kept for messages.
class Status {
 public:
  enum Kind {
    kOk = 0,
    kNotFound,
    kExists,
    kAccessDenied,
    kSharingViolation,  // another open holds the file exclusively
    kNoSpace,
    kIoError,
    kInvalidArgument,
  };

  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(Kind kind, int sysError, std::string message);
  static Status FromErrno(int err, const std::string& path);

  bool ok() const { return kind_ == kOk; }
  Kind kind() const { return kind_; }
  int sysError() const { return sysError_; }
  const std::string& message() const { return message_; }
  std::string ToString() const;

 private:
  Kind kind_ = kOk;
  int sysError_ = 0;
  std::string message_;
};

// Open flags, combined with |.
enum OpenFlags : unsigned {
  kOpenRead = 1u << 0,
  kOpenWrite = 1u << 1,
  kOpenReadWrite = kOpenRead | kOpenWrite,
  kOpenCreate = 1u << 2,     // create when missing
  kOpenTruncate = 1u << 3,   // empty the file on open
  kOpenExclusive = 1u << 4,  // while this open holds the file, every other
                             // exclusive open fails at once, in any process
  kOpenCreateNew = 1u << 5,  // fail with kExists when the file is there
};

// An open file. Offsets are absolute; there is no shared position.
class File {
 public:
  virtual ~File() = default;
  virtual Status ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) = 0;
  virtual Status WriteAt(uint64_t offset, const void* buf, size_t n) = 0;
  virtual Status Size(uint64_t* size) = 0;
  virtual Status Truncate(uint64_t size) = 0;
  virtual Status Sync() = 0;  // data and size durable on return
  virtual Status Close() = 0;
  virtual const std::string& path() const = 0;

  // Reads exactly n bytes or fails (kIoError on a short read).
  Status ReadExact(uint64_t offset, void* buf, size_t n);
};

struct DirEntry {
  std::string name;
  bool isDirectory = false;
};

class Env {
 public:
  virtual ~Env() = default;

  // Paths take both '\\' and '/' as separators. Every element resolves
  // without regard to case when no element of the exact name exists, as on
  // the platform the suite's data comes from.
  virtual Status OpenFile(const std::string& path, unsigned flags, std::unique_ptr<File>* out) = 0;
  virtual bool FileExists(const std::string& path) = 0;  // file or directory
  virtual bool DirectoryExists(const std::string& path) = 0;
  virtual Status ListDirectory(const std::string& dir, std::vector<DirEntry>* out) = 0;
  virtual Status RemoveFile(const std::string& path) = 0;
  virtual Status RemoveDirectory(const std::string& path) = 0;
  // Replaces `to` atomically when it exists.
  virtual Status RenameFile(const std::string& from, const std::string& to) = 0;
  virtual Status CreateDirectory(const std::string& path) = 0;
  // Makes the directory's entries (creations, renames) durable.
  virtual Status SyncDirectory(const std::string& dir) = 0;
  virtual Status GetFileSize(const std::string& path, uint64_t* size) = 0;
  // Read-only: no write permission bits. Normal: the write bits the
  // process's umask allows.
  virtual Status SetReadOnly(const std::string& path, bool readOnly) = 0;
  virtual Status IsReadOnly(const std::string& path, bool* readOnly) = 0;
  virtual std::string TempDirectory() = 0;  // ends in '/'
  // The name the path has on disk after case-insensitive resolution; for a
  // path that does not exist, its existing prefix resolved and the rest as
  // given.
  virtual std::string ResolvePath(const std::string& path) = 0;
};

// The Env every layer uses. Tests install their own and put back nullptr to
// return to the operating system's.
Env* DefaultEnv();
Env* PosixEnv();
void SetDefaultEnv(Env* env);

// Reads a whole file through the default Env.
Status ReadWholeFile(const std::string& path, std::string* out);
// Writes a whole file: to a temporary beside it, made durable, then renamed
// over the target, so a crash leaves either the old or the new content.
Status WriteFileAtomically(const std::string& path, const std::string& data);

}  // namespace platform
