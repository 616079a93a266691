// The Env of a POSIX system. Exclusive opens take an advisory flock and an
// open-file-description lock with the open, never blocking: both belong to
// the open file description, so two opens in one process exclude each other
// as two processes do.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/os/clock.h"
#include "platform/os/env.h"
#include "platform/os/path.h"
#include "platform/os/private_file.h"

namespace platform {
namespace {

class PosixFile : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { Close(); }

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
    if (::fdatasync(fd_) != 0) return Status::FromErrno(errno, path_);
    return Status::Ok();
  }

  void WriteBehind() override {
#ifdef SYNC_FILE_RANGE_WRITE
    (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  }

  Status Close() override {
    if (fd_ < 0) return Status::Ok();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Status::FromErrno(errno, path_);
    return Status::Ok();
  }

  const std::string& path() const override { return path_; }

  int fd() const { return fd_; }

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

const char* KindOfFile(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

Status NotRegular(const std::string& path, mode_t mode) {
  return Status::Error(Status::kNotRegularFile, 0, path + ": " + KindOfFile(mode) + ", not a regular file");
}

Status SharingViolation(int err, const std::string& path) {
  return Status::Error(Status::kSharingViolation, err, path + ": in use by another open");
}

// Takes the locks of an exclusive open on `fd`, at once or not at all.
Status LockExclusive(int fd, bool canWrite, const std::string& path) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EWOULDBLOCK) return SharingViolation(err, path);
    return Status::FromErrno(err, path);
  }
  struct flock lock = {};
  lock.l_type = canWrite ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    int err = errno;
    if (err == EAGAIN || err == EACCES) return SharingViolation(err, path);
    return Status::FromErrno(err, path);
  }
  return Status::Ok();
}

// Whether another open holds a lock on the file that an exclusive open
// would conflict with. `fd` is our own open of it, which then holds the
// flock until closed, so no exclusive open can start meanwhile.
bool HeldElsewhere(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// Opens an existing regular file without following a link, for a check or
// a descriptor call: for reading, or for writing where reading is not
// allowed. -1 when neither can be opened.
int OpenForInspection(const std::string& path) {
  const int common = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(path.c_str(), O_RDONLY | common);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | common);
  return fd;
}

bool InUse(int err) { return Status::FromErrno(err, "").kind() == Status::kSharingViolation; }

// A network share refuses to remove or rename over a file while any open
// holds it, and a FUSE client lets go of this process's own opens only
// after their close has returned: a refusal right after one is tried again
// for a moment (1, 2, 4, 8 and 16 ms; it took up to 4 ms on loopback) before
// it stands. `call` returns 0 or an errno.
template <class Call>
int SettledOnAShare(Call call) {
  int err = call();
  for (uint32_t waitMs = 1; err != 0 && InUse(err) && waitMs <= 16; waitMs *= 2) {
    Sleep(waitMs);
    err = call();
  }
  return err;
}

uint32_t RandomWord() {
  uint32_t v = 0;
  if (::getrandom(&v, sizeof v, 0) == ssize_t(sizeof v)) return v;
  static std::mutex mu;
  static std::random_device device;
  std::lock_guard<std::mutex> lock(mu);
  return device();
}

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
    // A link in the last element is refused, not followed; O_NONBLOCK keeps
    // the open of a FIFO from waiting for its other end.
    int oflags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    const bool canWrite = (flags & kOpenWrite) != 0;
    if ((flags & kOpenReadWrite) == kOpenReadWrite) {
      oflags |= O_RDWR;
    } else if (canWrite) {
      oflags |= O_WRONLY;
    } else {
      oflags |= O_RDONLY;
    }
    if (flags & kOpenCreate) oflags |= O_CREAT;
    if (flags & kOpenCreateNew) oflags |= O_CREAT | O_EXCL;
    // Truncation waits for the open and the lock: no open may empty a file
    // that another program holds.
    bool truncate = (flags & kOpenTruncate) != 0;
    int fd = ::open(p.c_str(), oflags, 0666);
    if (fd < 0) {
      int err = errno;
      struct stat st;
      // ELOOP: a link; ENXIO: a FIFO without a reader, a socket or a device
      // without its driver; EISDIR: a directory opened for writing.
      if ((err == ELOOP || err == ENXIO || err == EISDIR || err == ENODEV) && ::lstat(p.c_str(), &st) == 0 &&
          !S_ISREG(st.st_mode)) {
        return NotRegular(p, st.st_mode);
      }
      return Status::FromErrno(err, p);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return Status::FromErrno(err, p);
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return NotRegular(p, st.st_mode);
    }
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
      int err = errno;
      ::close(fd);
      return Status::FromErrno(err, p);
    }
    if (flags & kOpenExclusive) {
      Status s = LockExclusive(fd, canWrite, p);
      if (!s.ok()) {
        ::close(fd);
        return s;
      }
      if (truncate && ::ftruncate(fd, 0) != 0) {
        int err = errno;
        ::close(fd);
        return Status::FromErrno(err, p);
      }
    } else if (truncate) {
      // A shared open may empty a file only when nobody holds it, as the
      // system refuses it while an exclusive open elsewhere has it.
      if (HeldElsewhere(fd)) {
        ::close(fd);
        return SharingViolation(EWOULDBLOCK, p);
      }
      int r = ::ftruncate(fd, 0);
      int err = errno;
      ::flock(fd, LOCK_UN);
      if (r != 0) {
        ::close(fd);
        return Status::FromErrno(err, p);
      }
    }
    out->reset(new PosixFile(fd, p));
    return Status::Ok();
  }

  // rename(2) replaces a name; open descriptors keep the old file.
  bool RenameReplacesOpenFiles() override { return true; }

  // A write lease is granted only while no other descriptor of the file is
  // open on this machine (the kernel counts every open for reading or
  // writing), so taking one and letting go at once tells. An open that comes
  // in that instant waits for the lease to go and tells its holder by a
  // signal: SIGURG, ignored unless handled, instead of SIGIO, which ends the
  // process; a process that handles SIGURG itself is not asked.
  Status CheckSoleOpen(File* file) override {
    PosixFile* f = file ? dynamic_cast<PosixFile*>(file->Base()) : nullptr;
    if (!f || f->fd() < 0) return Status::Error(Status::kInvalidArgument, EBADF, "not an open file of this Env");
    const std::string& p = f->path();
    struct sigaction current = {};
    if (::sigaction(SIGURG, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
        (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN)) {
      return Status::Error(Status::kInvalidArgument, 0, p + ": no lease asked for, SIGURG is the program's own");
    }
    const int fd = f->fd();
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return Status::FromErrno(errno, p);
    Status s;
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else if (errno == EAGAIN) {
      s = SharingViolation(EAGAIN, p);
    } else {
      // EACCES: another user's file; EINVAL: no leases on this file system.
      int err = errno;
      s = Status::Error(err == EACCES ? Status::kAccessDenied : Status::kInvalidArgument, err,
                        p + ": no write lease: " + std::strerror(err));
    }
    ::fcntl(fd, F_SETSIG, 0);
    return s;
  }

  Status CreateTempFile(const std::string& dir, const std::string& prefix, std::unique_ptr<File>* out) override {
    if (prefix.find_first_of("/\\") != std::string::npos) {
      return Status::Error(Status::kInvalidArgument, EINVAL, prefix + ": a separator in a file-name prefix");
    }
    std::string base = WithTrailingSeparator(ResolvePath(dir));
    for (int attempt = 0; attempt < 100; ++attempt) {
      char random[9];
      std::snprintf(random, sizeof random, "%08X", unsigned(RandomWord()));
      std::string p = base + prefix + random + ".tmp";
      int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        out->reset(new PosixFile(fd, p));
        return Status::Ok();
      }
      if (errno != EEXIST) return Status::FromErrno(errno, p);
    }
    return Status::Error(Status::kExists, EEXIST, base + prefix + "*.tmp: no unused name");
  }

  Status MatchAccess(File* file, const std::string& original) override {
    PosixFile* target = file ? dynamic_cast<PosixFile*>(file->Base()) : nullptr;
    if (!target || target->fd() < 0) {
      return Status::Error(Status::kInvalidArgument, EBADF, "access of " + original + ": not an open file of this Env");
    }
    std::string p = ResolvePath(original);
    struct stat want;
    if (::lstat(p.c_str(), &want) != 0) return Status::FromErrno(errno, p);
    if (!S_ISREG(want.st_mode)) return NotRegular(p, want.st_mode);
    struct stat have;
    if (::fstat(target->fd(), &have) != 0) return Status::FromErrno(errno, target->path());
    // Only a privileged process may give a file away; any process may pass
    // it to a group it belongs to. What cannot be matched stays the
    // creator's, as a copy made by that user would.
    if ((have.st_uid != want.st_uid || have.st_gid != want.st_gid) &&
        ::fchown(target->fd(), want.st_uid, want.st_gid) != 0 && have.st_gid != want.st_gid) {
      (void)::fchown(target->fd(), uid_t(-1), want.st_gid);
    }
    // After the owner: a change of owner clears set-id bits. Those are never
    // carried over.
    if (::fchmod(target->fd(), want.st_mode & 0777) != 0) return Status::FromErrno(errno, target->path());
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
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      DirEntry entry;
      entry.name = name;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
      }
      entry.isDirectory = type == DT_DIR;
      entry.isLink = type == DT_LNK;
      entry.isRegular = type == DT_REG;
      out->push_back(std::move(entry));
    }
    ::closedir(d);
    return Status::Ok();
  }

  Status RemoveFile(const std::string& path) override {
    std::string p = ResolvePath(path);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return Status::FromErrno(errno, p);
    if (!S_ISREG(st.st_mode)) return NotRegular(p, st.st_mode);
    if ((st.st_mode & 0222) == 0) return Status::Error(Status::kAccessDenied, EACCES, p + ": read-only");
    // Our own open holds the flock through the unlink, so no exclusive open
    // can begin between the check and the removal.
    int fd = OpenForInspection(p);
    if (fd >= 0 && HeldElsewhere(fd)) {
      ::close(fd);
      return SharingViolation(EWOULDBLOCK, p);
    }
    auto unlink = [&] { return ::unlink(p.c_str()) == 0 ? 0 : errno; };
    int err = unlink();
    if (fd >= 0) ::close(fd);
    // A network share (SMB) refuses to remove a file while any open holds
    // it, our own among them, and says so as a sharing violation. Ours
    // closed, the share's refusal is the check: it keeps every other open,
    // locked or not, from losing its file.
    if (err != 0 && InUse(err)) err = SettledOnAShare(unlink);
    if (err != 0) return Status::FromErrno(err, p);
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
    int err = SettledOnAShare([&] { return ::rename(f.c_str(), t.c_str()) == 0 ? 0 : errno; });
    if (err != 0) return Status::FromErrno(err, f);
    return Status::Ok();
  }

  Status CreateDirectory(const std::string& path) override {
    std::string p = ResolvePath(path);
    if (::mkdir(p.c_str(), 0777) != 0) return Status::FromErrno(errno, p);
    return Status::Ok();
  }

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

  // The size and the attribute are those of a regular file, never of what
  // a link in its place points to (a huge file, a device).
  Status GetFileSize(const std::string& path, uint64_t* size) override {
    std::string p = ResolvePath(path);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return Status::FromErrno(errno, p);
    if (!S_ISREG(st.st_mode)) return NotRegular(p, st.st_mode);
    *size = uint64_t(st.st_size);
    return Status::Ok();
  }

  Status SetReadOnly(const std::string& path, bool readOnly) override {
    std::string p = ResolvePath(path);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return Status::FromErrno(errno, p);
    if (!S_ISREG(st.st_mode)) return NotRegular(p, st.st_mode);
    mode_t mode = st.st_mode & 07777;
    mode = readOnly ? (mode & ~mode_t(0222)) : (mode | (mode_t(0222) & ~CurrentUmask()));
    // Refuses a link put in the file's place since the lstat.
    if (::fchmodat(AT_FDCWD, p.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) return Status::Ok();
    int err = errno;
    if (err != EOPNOTSUPP && err != ENOTSUP) return Status::FromErrno(err, p);
    // Without /proc the C library cannot change a file's mode without
    // following a link: the file's own descriptor can.
    int fd = OpenForInspection(p);
    if (fd < 0) {
      err = errno;
      if (err == ELOOP) return NotRegular(p, S_IFLNK);
      return Status::FromErrno(err, p);
    }
    struct stat now;
    Status s;
    if (::fstat(fd, &now) != 0) {
      s = Status::FromErrno(errno, p);
    } else if (!S_ISREG(now.st_mode)) {
      s = NotRegular(p, now.st_mode);
    } else if (::fchmod(fd, mode) != 0) {
      s = Status::FromErrno(errno, p);
    }
    ::close(fd);
    return s;
  }

  Status IsReadOnly(const std::string& path, bool* readOnly) override {
    std::string p = ResolvePath(path);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return Status::FromErrno(errno, p);
    if (!S_ISREG(st.st_mode)) return NotRegular(p, st.st_mode);
    *readOnly = (st.st_mode & 0222) == 0;
    return Status::Ok();
  }

  std::string TempDirectory() override {
    const char* t = std::getenv("TMPDIR");
    std::string dir = (t && *t) ? t : "/tmp";
    return WithTrailingSeparator(dir);
  }

  std::string ResolvePath(const std::string& path) override {
    std::string p = NormalizeSeparators(path);
    if (p.empty() || Exists(p)) return p;
    // Most names that are not there sit in a directory that is: then only
    // the last element is looked for without regard to case.
    const size_t slash = p.find_last_of('/');
    if (slash != std::string::npos && slash + 1 < p.size()) {
      const std::string dir = p.substr(0, slash + 1), elem = p.substr(slash + 1);
      struct stat st;
      if (elem != "." && elem != ".." && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::string found;
        return FindNoCase(dir, elem, &found) ? dir + found : p;
      }
    }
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
        const bool exact = Exists(candidate);
        if (!exact && elem != "." && elem != ".." && FindNoCase(done, elem, &found)) {
          candidate = done + found;
        } else if (!exact) {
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

// "user NAME (uid N)", or "uid N" for a user the system does not name.
std::string UserName(uid_t uid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[1024];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found)
    return std::string("user ") + found->pw_name + " (uid " + std::to_string(uid) + ")";
  return "uid " + std::to_string(uid);
}

}  // namespace

Status CheckOwnerOnlyWrites(File* file) {
  PosixFile* f = file ? dynamic_cast<PosixFile*>(file->Base()) : nullptr;
  if (!f || f->fd() < 0) return Status::Error(Status::kInvalidArgument, EBADF, "not an open file of this Env");
  struct stat st;
  if (::fstat(f->fd(), &st) != 0) return Status::FromErrno(errno, f->path());
  const uid_t self = ::geteuid();
  if (st.st_uid != self && st.st_uid != 0) {
    return Status::Error(Status::kAccessDenied, EPERM,
                         f->path() + ": owned by " + UserName(st.st_uid) + ", not by " +
                             (self == 0 ? std::string("root") : UserName(self) + " or root"));
  }
  const mode_t others = st.st_mode & (S_IWGRP | S_IWOTH);
  if (others) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    const char* who = others == (S_IWGRP | S_IWOTH) ? "its group and all users"
                      : others == S_IWGRP              ? "its group"
                                                       : "all users";
    return Status::Error(Status::kAccessDenied, EPERM,
                         f->path() + ": writable by " + who + " (mode " + mode + "), not by its owner alone");
  }
  return Status::Ok();
}

Env* SystemEnv() {
  static PosixEnvImpl env;
  return &env;
}

}  // namespace platform
