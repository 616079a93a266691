// The Env of a POSIX system. Exclusive opens take an advisory flock with the
// open, never blocking: flock locks belong to the open file description, so
// two opens in one process exclude each other as two processes do.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/env.h"
#include "platform/path.h"

namespace platform {
namespace {

// Owns one descriptor, which is -1 once closed. Reads and writes pass an explicit offset to pread
// and pwrite, so they neither use nor move a shared file position.
class PosixFile : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { Close(); }

  // Loops because pread may return fewer bytes than asked. End of file is not an error: with a
  // 100-byte file, offset 90 and n 20, the first pass gets 10 bytes, the second gets 0, and the
  // call returns Ok with *got at 10. Callers must compare *got with n to notice a short read.
  Status ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) override {
    *got = 0;
    char* p = static_cast<char*>(buf);
    while (*got < n) {
      ssize_t r = ::pread(fd_, p + *got, n - *got, off_t(offset + *got));
      if (r < 0) {
        if (errno == EINTR) continue;
        return Status::FromErrno(errno, path_);
      }
      if (r == 0) break;
      *got += size_t(r);
    }
    return Status::Ok();
  }

  Status WriteAt(uint64_t offset, const void* buf, size_t n) override {
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pwrite(fd_, p + done, n - done, off_t(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return Status::FromErrno(errno, path_);
      }
      done += size_t(r);
    }
    return Status::Ok();
  }

  Status Size(uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Status::FromErrno(errno, path_);
    *size = uint64_t(st.st_size);
    return Status::Ok();
  }

  Status Truncate(uint64_t size) override {
    if (::ftruncate(fd_, off_t(size)) != 0) return Status::FromErrno(errno, path_);
    return Status::Ok();
  }

  Status Sync() override {
    // fdatasync flushes the data and the metadata needed to read it back, such as a changed size,
    // but may leave timestamps behind.
    if (::fdatasync(fd_) != 0) return Status::FromErrno(errno, path_);
    return Status::Ok();
  }

  Status Close() override {
    if (fd_ < 0) return Status::Ok();
    int fd = fd_;
    // Cleared before close so that a second Close, or the destructor after a failed one, cannot
    // close a number the system may have handed to another file by then.
    fd_ = -1;
    if (::close(fd) != 0) return Status::FromErrno(errno, path_);
    return Status::Ok();
  }

  const std::string& path() const override { return path_; }

 private:
  int fd_;
  std::string path_;
};

bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// One element of a path, matched exactly first, then without regard to case.
bool FindNoCase(const std::string& dir, const std::string& name, std::string* found) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  bool ok = false;
  while (struct dirent* e = ::readdir(d)) {
    if (EqualsNoCase(e->d_name, name)) {
      *found = e->d_name;
      ok = true;
      break;
    }
  }
  ::closedir(d);
  return ok;
}

// umask() reads the mask only by replacing it, so the mask is zero for a moment. The lock keeps
// two callers from overlapping here, where the second would read 0 and could then leave 0 in
// place.
mode_t CurrentUmask() {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

class PosixEnvImpl : public Env {
 public:
  Status OpenFile(const std::string& path, unsigned flags, std::unique_ptr<File>* out) override {
    std::string p = ResolvePath(path);
    // Without close-on-exec, a program started by this process would inherit the descriptor and
    // keep the flock held after this side closed the file.
    int oflags = O_CLOEXEC;
    if ((flags & kOpenReadWrite) == kOpenReadWrite) {
      oflags |= O_RDWR;
    } else if (flags & kOpenWrite) {
      oflags |= O_WRONLY;
    } else {
      oflags |= O_RDONLY;
    }
    if (flags & kOpenCreate) oflags |= O_CREAT;
    if (flags & kOpenCreateNew) oflags |= O_CREAT | O_EXCL;
    // Truncation waits for the lock: an exclusive open must not empty a file
    // that another open holds.
    bool truncate = (flags & kOpenTruncate) != 0;
    if (truncate && !(flags & kOpenExclusive)) oflags |= O_TRUNC;
    int fd = ::open(p.c_str(), oflags, 0666);
    if (fd < 0) return Status::FromErrno(errno, p);
    struct stat st;
    // open succeeds on a directory when only reading is asked for, so directories are turned away
    // here, before a PosixFile exists.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return Status::Error(Status::kAccessDenied, EISDIR, p + ": is a directory");
    }
    if (flags & kOpenExclusive) {
      // Only exclusive opens ask for the lock, so an open without kOpenExclusive neither waits for
      // a holder nor notices one. The lock lasts until the descriptor is closed.
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
          return Status::Error(Status::kSharingViolation, err, p + ": in use by another open");
        }
        return Status::FromErrno(err, p);
      }
      if (truncate && ::ftruncate(fd, 0) != 0) {
        int err = errno;
        ::close(fd);
        return Status::FromErrno(err, p);
      }
    }
    out->reset(new PosixFile(fd, p));
    return Status::Ok();
  }

  bool FileExists(const std::string& path) override {
    struct stat st;
    return ::stat(ResolvePath(path).c_str(), &st) == 0;
  }

  bool DirectoryExists(const std::string& path) override {
    struct stat st;
    return ::stat(ResolvePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  Status ListDirectory(const std::string& dir, std::vector<DirEntry>* out) override {
    std::string p = ResolvePath(dir);
    DIR* d = ::opendir(p.empty() ? "." : p.c_str());
    if (!d) return Status::FromErrno(errno, p);
    std::string base = WithTrailingSeparator(p);
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      DirEntry entry;
      entry.name = name;
      if (e->d_type == DT_DIR) {
        entry.isDirectory = true;
      } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
        struct stat st;
        // Some file systems do not report the entry type, and for a link it describes the link
        // itself. stat follows the link, so a link to a directory counts as a directory, while a
        // dangling one is still listed, with isDirectory false.
        entry.isDirectory = ::stat((base + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      out->push_back(std::move(entry));
    }
    ::closedir(d);
    return Status::Ok();
  }

  Status RemoveFile(const std::string& path) override {
    std::string p = ResolvePath(path);
    if (::unlink(p.c_str()) != 0) return Status::FromErrno(errno, p);
    return Status::Ok();
  }

  Status RemoveDirectory(const std::string& path) override {
    std::string p = ResolvePath(path);
    if (::rmdir(p.c_str()) != 0) return Status::FromErrno(errno, p);
    return Status::Ok();
  }

  Status RenameFile(const std::string& from, const std::string& to) override {
    std::string f = ResolvePath(from);
    std::string t = ResolvePath(to);
    if (::rename(f.c_str(), t.c_str()) != 0) return Status::FromErrno(errno, f);
    return Status::Ok();
  }

  Status CreateDirectory(const std::string& path) override {
    std::string p = ResolvePath(path);
    if (::mkdir(p.c_str(), 0777) != 0) return Status::FromErrno(errno, p);
    return Status::Ok();
  }

  // Makes created, renamed and removed names in the directory durable, which syncing the files
  // themselves does not promise.
  Status SyncDirectory(const std::string& dir) override {
    std::string p = ResolvePath(dir);
    int fd = ::open(p.empty() ? "." : p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Status::FromErrno(errno, p);
    int r = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (r != 0) return Status::FromErrno(err, p);
    return Status::Ok();
  }

  Status GetFileSize(const std::string& path, uint64_t* size) override {
    std::string p = ResolvePath(path);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return Status::FromErrno(errno, p);
    *size = uint64_t(st.st_size);
    return Status::Ok();
  }

  Status SetReadOnly(const std::string& path, bool readOnly) override {
    std::string p = ResolvePath(path);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return Status::FromErrno(errno, p);
    mode_t mode = st.st_mode & 07777;
    // Setting clears all three write bits; clearing gives back only those the umask allows. With
    // umask 022, 0644 becomes 0444, and 0444 | (0222 & ~022) is 0644 again.
    mode = readOnly ? (mode & ~mode_t(0222)) : (mode | (mode_t(0222) & ~CurrentUmask()));
    if (::chmod(p.c_str(), mode) != 0) return Status::FromErrno(errno, p);
    return Status::Ok();
  }

  Status IsReadOnly(const std::string& path, bool* readOnly) override {
    std::string p = ResolvePath(path);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return Status::FromErrno(errno, p);
    *readOnly = (st.st_mode & 0222) == 0;
    return Status::Ok();
  }

  std::string TempDirectory() override {
    const char* t = std::getenv("TMPDIR");
    std::string dir = (t && *t) ? t : "/tmp";
    return WithTrailingSeparator(dir);
  }

  // Maps a path onto names that exist on disk, ignoring case where the exact spelling is absent.
  // It walks from the left, with done holding the part already matched. If only /data exists,
  // /Data/new/x goes like this: Data is missing but data is found, so done becomes /data/; new has
  // no match, so /data/new plus the untouched rest, /x, is returned. A file can thus be created
  // under a directory spelled in another case.
  std::string ResolvePath(const std::string& path) override {
    std::string p = NormalizeSeparators(path);
    if (p.empty() || Exists(p)) return p;
    std::string done;
    size_t i = 0;
    if (p[0] == '/') {
      done = "/";
      i = 1;
    }
    while (i <= p.size()) {
      size_t j = p.find('/', i);
      if (j == std::string::npos) j = p.size();
      std::string elem = p.substr(i, j - i);
      bool last = j == p.size();
      if (!elem.empty()) {
        std::string candidate = done + elem;
        std::string found;
        if (!Exists(candidate) && elem != "." && elem != ".." && FindNoCase(done, elem, &found)) {
          candidate = done + found;
        } else if (!Exists(candidate)) {
          // Nothing further exists: keep the rest as given.
          return candidate + p.substr(j);
        }
        done = candidate;
      }
      if (!last) done += '/';
      i = j + 1;
    }
    return done;
  }
};

// Null stands for the POSIX Env. The constant initializer is in place before any constructor runs,
// so SetDefaultEnv can be called during the static initialization of another file.
std::atomic<Env*> g_env{nullptr};

}  // namespace

Env* PosixEnv() {
  static PosixEnvImpl env;
  return &env;
}

Env* DefaultEnv() {
  Env* e = g_env.load(std::memory_order_acquire);
  return e ? e : PosixEnv();
}

// The pointer is borrowed: the Env must stay alive while it is the default. Release here pairs
// with acquire in DefaultEnv, so a thread that sees the pointer also sees the finished object.
// Null goes back to PosixEnv.
void SetDefaultEnv(Env* env) { g_env.store(env, std::memory_order_release); }

}  // namespace platform
