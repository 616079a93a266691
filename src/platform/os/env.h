// The operating system behind one small interface, so that tests can swap
// it: files, directories, attributes and exclusive opens. Every file access
// of the engine, the journals and the log goes through the current Env.
//
// Links are never followed in the last element of a path: opening, removing
// or changing the attributes of a symbolic link, a FIFO, a device or a
// directory where a regular file is expected fails with kNotRegularFile and
// touches nothing, so a link planted in a data directory cannot redirect a
// write, and nothing ever blocks on a FIFO.
//
// Thread safety: an Env may be called from several threads at once. A File
// is used by one thread at a time. Ownership: OpenFile and CreateTempFile
// give the caller the File, which closes itself when destroyed.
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
    // Another open holds the file exclusively or locks it: the failure that
    // another program ends by letting go, so the one worth waiting for (a
    // journal's open waits for nothing else). A permission, a read-only file
    // system, a missing directory, an I/O error, a full disk or a shortage
    // of descriptors stays however long a caller waits.
    kSharingViolation,
    kNoSpace,
    kIoError,
    kInvalidArgument,
    // A link, directory, FIFO, device or socket where a regular file is
    // needed. Nothing about it changes by waiting: never retried.
    kNotRegularFile,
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
  // Empty the file on open; kSharingViolation while another open holds it
  // exclusively.
  kOpenTruncate = 1u << 3,
  // While this open holds the file, every other exclusive open fails at
  // once with kSharingViolation, in this process or any other, and so does
  // RemoveFile. Besides the flock that exclusive opens share, it takes a
  // whole-file open-file-description lock (F_OFD_SETLK), so programs using
  // POSIX record locks (fcntl, lockf) on the file are kept out too: a write
  // lock when the open can write, else a read lock (which keeps out writers
  // only). Locks are advisory: a program that takes none is not excluded.
  kOpenExclusive = 1u << 4,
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
  // Starts the disk writing what was written so far, without waiting: a
  // hint that shortens the next Sync of a large file written in one go.
  // Makes nothing durable, and failures are left to Sync to report.
  virtual void WriteBehind() {}
  virtual Status Close() = 0;
  virtual const std::string& path() const = 0;

  // Reads exactly n bytes or fails (kIoError on a short read).
  Status ReadExact(uint64_t offset, void* buf, size_t n);

  // The file this one passes its calls to, or itself: an Env that acts on
  // the descriptor of a file it opened (MatchAccess) finds it through the
  // wrappers a test or the crash counter put around it.
  virtual File* Base() { return this; }
};

// One entry of a directory as it is on disk: a link is reported as a link,
// never as what it points to.
struct DirEntry {
  std::string name;
  bool isDirectory = false;  // a real directory, never a link to one
  bool isLink = false;       // a symbolic link, whatever it points to
  bool isRegular = false;    // a regular file (not a link to one)
};

class Env {
 public:
  virtual ~Env() = default;

  // Paths take both '\\' and '/' as separators. Every element resolves
  // without regard to case when no element of the exact name exists, as on
  // the platform the suite's data comes from.
  //
  // Opens a regular file. A link in the last element is not followed and,
  // like a directory, FIFO or device, gives kNotRegularFile; the open never
  // waits for a FIFO's other end.
  virtual Status OpenFile(const std::string& path, unsigned flags, std::unique_ptr<File>* out) = 0;
  // Creates "<dir>/<prefix><random>.tmp", a new file no one else has, for
  // reading and writing, readable by this user only; never opens, reuses or
  // empties a file that is already there. (*out)->path() names it.
  virtual Status CreateTempFile(const std::string& dir, const std::string& prefix, std::unique_ptr<File>* out) = 0;
  // Gives `file` (opened by this Env) the permission bits of the regular
  // file `original` and, where the process may, its owner and group, so a
  // replacement renamed over `original` is what `original` was to others.
  // Acts on the open descriptor, never by path. Call it last before the
  // rename: a read-only original makes the file read-only too.
  virtual Status MatchAccess(File* file, const std::string& original) = 0;
  virtual bool FileExists(const std::string& path) = 0;  // file or directory
  virtual bool DirectoryExists(const std::string& path) = 0;
  // The entries of one directory, without "." and "..", as DirEntry says.
  // Nothing is descended into or followed.
  virtual Status ListDirectory(const std::string& dir, std::vector<DirEntry>* out) = 0;
  // Removes a regular file, failing where the suite's platform fails:
  // kAccessDenied for a read-only file (clear the attribute first),
  // kSharingViolation while an exclusive open holds it, here or in another
  // process; kNotRegularFile for a link (the link stays, and so does what it
  // points to), a directory or a special file.
  virtual Status RemoveFile(const std::string& path) = 0;
  virtual Status RemoveDirectory(const std::string& path) = 0;
  // Replaces `to` atomically when it exists.
  virtual Status RenameFile(const std::string& from, const std::string& to) = 0;
  // Whether RenameFile may replace a file that this process holds open. A
  // commit that can rename over open files keeps them, and their locks,
  // until the new ones stand; one that cannot must let go first.
  virtual bool RenameReplacesOpenFiles() = 0;
  // Before a new file is renamed over `file`'s: whether any other open of
  // the same file exists (another descriptor, in this process or another),
  // whose writes would go on into the replaced file, lost. Ok when there is
  // none, or where renames refuse to replace a file in use anyway;
  // kSharingViolation when there is one; any other kind when the system
  // cannot tell for this file (the POSIX Env asks for a write lease, which
  // needs the file's owner or CAP_LEASE and a file system that grants
  // leases), for the caller to decide. Acts on the open descriptor.
  virtual Status CheckSoleOpen(File* file) = 0;
  virtual Status CreateDirectory(const std::string& path) = 0;
  // Makes the directory's entries (creations, renames) durable.
  virtual Status SyncDirectory(const std::string& dir) = 0;
  // Of a regular file only: kNotRegularFile for a link or any other kind.
  virtual Status GetFileSize(const std::string& path, uint64_t* size) = 0;
  // Read-only: no write permission bits. Normal: the write bits the
  // process's umask allows. A regular file only: kNotRegularFile for a link,
  // whose target is never changed, or any other kind of file.
  virtual Status SetReadOnly(const std::string& path, bool readOnly) = 0;
  virtual Status IsReadOnly(const std::string& path, bool* readOnly) = 0;  // a regular file only
  virtual std::string TempDirectory() = 0;  // ends in '/'
  // The name the path has on disk after case-insensitive resolution; for a
  // path that does not exist, its existing prefix resolved and the rest as
  // given.
  virtual std::string ResolvePath(const std::string& path) = 0;
};

// The Env every layer uses. Tests install their own and put back nullptr to
// return to the operating system's.
Env* DefaultEnv();
// The operating system's own Env (POSIX or Win32, whichever this build is
// for), whatever DefaultEnv currently gives.
Env* SystemEnv();
void SetDefaultEnv(Env* env);

// Reads a whole file through the default Env.
Status ReadWholeFile(const std::string& path, std::string* out);
// Writes a whole file: to a new temporary beside it ("<name>.<random>.tmp",
// see CreateTempFile), made durable, then renamed over the target, so a
// crash leaves either the old or the new content (and perhaps such a
// temporary). The file takes the access of `accessOf`, or when that is empty
// of the file it replaces (see MatchAccess); a file that replaces nothing
// is readable by its owner only. A link or special file where the target or
// `accessOf` should be gives kNotRegularFile and changes nothing.
Status WriteFileAtomically(const std::string& path, const std::string& data, const std::string& accessOf = "");

}  // namespace platform
