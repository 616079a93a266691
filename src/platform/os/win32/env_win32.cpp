// The Env of Windows. Exclusive opens are opens that share nothing, so a
// second open of a held file fails with a sharing violation; ordinary opens
// share reading and writing but not deletion, so a file in use cannot be
// deleted or renamed over, as the suite's own programs expect.
#include <atomic>

#include "platform/os/env.h"
#include "platform/os/path.h"
#include "platform/os/win32/system_text.h"

namespace platform {
namespace {

using win32::FromWin32;
using win32::Narrow;
using win32::Widen;

// The system's calls take '\\' and '/' alike; '/' keeps paths the same on
// every system above this layer.
std::wstring SystemPath(const std::string& path) { return Widen(NormalizeSeparators(path)); }

class Win32File : public File {
 public:
  Win32File(HANDLE h, std::string path, bool writable) : h_(h), path_(std::move(path)), writable_(writable) {}
  ~Win32File() override { Close(); }

  Status ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) override {
    *got = 0;
    char* p = static_cast<char*>(buf);
    while (*got < n) {
      OVERLAPPED at = Position(offset + *got);
      DWORD want = Chunk(n - *got), done = 0;
      if (!::ReadFile(h_, p + *got, want, &done, &at)) {
        DWORD err = ::GetLastError();
        if (err == ERROR_HANDLE_EOF) break;
        return FromWin32(err, path_);
      }
      if (done == 0) break;
      *got += done;
    }
    return Status::Ok();
  }

  Status WriteAt(uint64_t offset, const void* buf, size_t n) override {
    const char* p = static_cast<const char*>(buf);
    size_t written = 0;
    while (written < n) {
      OVERLAPPED at = Position(offset + written);
      DWORD done = 0;
      if (!::WriteFile(h_, p + written, Chunk(n - written), &done, &at)) return FromWin32(::GetLastError(), path_);
      if (done == 0) return Status::Error(Status::kIoError, 0, path_ + ": nothing written");
      written += done;
    }
    return Status::Ok();
  }

  Status Size(uint64_t* size) override {
    LARGE_INTEGER s;
    if (!::GetFileSizeEx(h_, &s)) return FromWin32(::GetLastError(), path_);
    *size = uint64_t(s.QuadPart);
    return Status::Ok();
  }

  Status Truncate(uint64_t size) override {
    FILE_END_OF_FILE_INFO info;
    info.EndOfFile.QuadPart = LONGLONG(size);
    if (!::SetFileInformationByHandle(h_, FileEndOfFileInfo, &info, sizeof info))
      return FromWin32(::GetLastError(), path_);
    return Status::Ok();
  }

  Status Sync() override {
    // Nothing was written through a handle opened for reading, and the
    // system refuses to flush one.
    if (!writable_) return Status::Ok();
    if (!::FlushFileBuffers(h_)) return FromWin32(::GetLastError(), path_);
    return Status::Ok();
  }

  Status Close() override {
    if (h_ == INVALID_HANDLE_VALUE) return Status::Ok();
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(h)) return FromWin32(::GetLastError(), path_);
    return Status::Ok();
  }

  const std::string& path() const override { return path_; }

 private:
  static OVERLAPPED Position(uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = DWORD(offset);
    o.OffsetHigh = DWORD(offset >> 32);
    return o;
  }
  static DWORD Chunk(size_t n) { return n > 0x40000000u ? 0x40000000u : DWORD(n); }

  HANDLE h_;
  std::string path_;
  bool writable_;
};

bool Attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  return ::GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard, data) != 0;
}

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// The length of the part of a normalized path that names no directory
// entry: "C:/", "//server/share/", "/" or nothing.
size_t RootLength(const std::string& p) {
  if (p.size() >= 2 && p[1] == ':') return p.size() >= 3 && p[2] == '/' ? 3 : 2;
  if (p.size() >= 2 && p[0] == '/' && p[1] == '/') {
    size_t server = p.find('/', 2);
    if (server == std::string::npos) return p.size();
    size_t share = p.find('/', server + 1);
    return share == std::string::npos ? p.size() : share + 1;
  }
  return !p.empty() && p[0] == '/' ? 1 : 0;
}

class Win32EnvImpl : public Env {
 public:
  Status OpenFile(const std::string& path, unsigned flags, std::unique_ptr<File>* out) override {
    std::string p = NormalizeSeparators(path);
    bool writable = (flags & kOpenWrite) != 0;
    DWORD access = GENERIC_READ | (writable ? GENERIC_WRITE : 0);
    if (!(flags & kOpenRead) && writable) access = GENERIC_WRITE;
    DWORD share = (flags & kOpenExclusive) ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    bool truncate = (flags & kOpenTruncate) != 0;
    DWORD disposition = OPEN_EXISTING;
    if (flags & kOpenCreateNew) {
      disposition = CREATE_NEW;
    } else if (flags & kOpenCreate) {
      disposition = truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
    } else if (truncate) {
      disposition = TRUNCATE_EXISTING;
    }
    // The sharing check comes before truncation, so an exclusive open never
    // empties a file that another open holds.
    HANDLE h = ::CreateFileW(SystemPath(p).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = ::GetLastError();
      if (err == ERROR_SHARING_VIOLATION)
        return Status::Error(Status::kSharingViolation, int(err), p + ": in use by another open");
      return FromWin32(err, p);
    }
    out->reset(new Win32File(h, p, writable));
    return Status::Ok();
  }

  bool FileExists(const std::string& path) override {
    return ::GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  bool DirectoryExists(const std::string& path) override {
    DWORD a = ::GetFileAttributesW(SystemPath(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
  }

  Status ListDirectory(const std::string& dir, std::vector<DirEntry>* out) override {
    std::string p = NormalizeSeparators(dir);
    std::string pattern = WithTrailingSeparator(p.empty() ? "." : p) + "*";
    WIN32_FIND_DATAW data;
    HANDLE h = ::FindFirstFileW(Widen(pattern).c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = ::GetLastError();
      // An existing directory always lists "." and "..", so no match means
      // there is no such directory.
      return FromWin32(err == ERROR_NO_MORE_FILES ? ERROR_PATH_NOT_FOUND : err, p);
    }
    do {
      std::string name = Narrow(data.cFileName);
      if (name == "." || name == "..") continue;
      out->push_back(DirEntry{name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (::FindNextFileW(h, &data));
    DWORD err = ::GetLastError();
    ::FindClose(h);
    if (err != ERROR_NO_MORE_FILES) return FromWin32(err, p);
    return Status::Ok();
  }

  // The system refuses a file that is open or read-only.
  Status RemoveFile(const std::string& path) override {
    std::string p = NormalizeSeparators(path);
    if (!::DeleteFileW(Widen(p).c_str())) return FromWin32(::GetLastError(), p);
    return Status::Ok();
  }

  Status RemoveDirectory(const std::string& path) override {
    std::string p = NormalizeSeparators(path);
    if (!::RemoveDirectoryW(Widen(p).c_str())) return FromWin32(::GetLastError(), p);
    return Status::Ok();
  }

  // The moved file's data is flushed first, and the move itself returns only
  // once it is on disk, so the rename is durable by itself.
  Status RenameFile(const std::string& from, const std::string& to) override {
    std::string f = NormalizeSeparators(from);
    std::string t = NormalizeSeparators(to);
    HANDLE h = ::CreateFileW(Widen(f).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      BOOL flushed = ::FlushFileBuffers(h);
      DWORD err = ::GetLastError();
      ::CloseHandle(h);
      if (!flushed) return FromWin32(err, f);
    }
    // A source that cannot be opened for writing (read-only, a directory)
    // has nothing of ours to flush; the move says whether it may go.
    if (!::MoveFileExW(Widen(f).c_str(), Widen(t).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return FromWin32(::GetLastError(), f);
    return Status::Ok();
  }

  Status CreateDirectory(const std::string& path) override {
    std::string p = NormalizeSeparators(path);
    if (!::CreateDirectoryW(Widen(p).c_str(), nullptr)) return FromWin32(::GetLastError(), p);
    return Status::Ok();
  }

  // Windows has no call that flushes a directory's entries: creations are
  // journaled by the file system and renames made here are written through.
  // What is left is to say whether the directory is there.
  Status SyncDirectory(const std::string& dir) override {
    std::string p = NormalizeSeparators(dir);
    DWORD a = ::GetFileAttributesW(Widen(p.empty() ? "." : p).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return FromWin32(::GetLastError(), p);
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return FromWin32(ERROR_DIRECTORY, p);
    return Status::Ok();
  }

  Status GetFileSize(const std::string& path, uint64_t* size) override {
    std::string p = NormalizeSeparators(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!Attributes(p, &data)) return FromWin32(::GetLastError(), p);
    *size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    return Status::Ok();
  }

  Status SetReadOnly(const std::string& path, bool readOnly) override {
    std::string p = NormalizeSeparators(path);
    std::wstring w = Widen(p);
    DWORD a = ::GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return FromWin32(::GetLastError(), p);
    a = readOnly ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (!::SetFileAttributesW(w.c_str(), a)) return FromWin32(::GetLastError(), p);
    return Status::Ok();
  }

  Status IsReadOnly(const std::string& path, bool* readOnly) override {
    std::string p = NormalizeSeparators(path);
    DWORD a = ::GetFileAttributesW(Widen(p).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return FromWin32(::GetLastError(), p);
    *readOnly = (a & FILE_ATTRIBUTE_READONLY) != 0;
    return Status::Ok();
  }

  std::string TempDirectory() override {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
    std::string dir = n > 0 && n <= MAX_PATH ? Narrow(buf, n) : std::string(".");
    return WithTrailingSeparator(NormalizeSeparators(dir));
  }

  // The system matches names without regard to case by itself; this gives
  // each existing element its name as stored.
  std::string ResolvePath(const std::string& path) override {
    std::string p = NormalizeSeparators(path);
    size_t i = RootLength(p);
    std::string done = p.substr(0, i);
    while (i < p.size()) {
      size_t j = p.find('/', i);
      if (j == std::string::npos) j = p.size();
      std::string elem = p.substr(i, j - i);
      if (!elem.empty()) {
        std::string candidate = done + elem;
        WIN32_FIND_DATAW data;
        HANDLE h = elem == "." || elem == ".." || HasWildcard(elem)
                       ? INVALID_HANDLE_VALUE
                       : ::FindFirstFileW(Widen(candidate).c_str(), &data);
        if (h != INVALID_HANDLE_VALUE) {
          ::FindClose(h);
          candidate = done + Narrow(data.cFileName);
        } else if (elem != "." && elem != "..") {
          // Nothing further exists: keep the rest as given.
          return candidate + p.substr(j);
        }
        done = candidate;
      }
      if (j < p.size()) done += '/';
      i = j + 1;
    }
    return done;
  }
};

std::atomic<Env*> g_env{nullptr};

}  // namespace

// The system's Env; the name is the one the layer's header gives it.
Env* PosixEnv() {
  static Win32EnvImpl env;
  return &env;
}

Env* DefaultEnv() {
  Env* e = g_env.load(std::memory_order_acquire);
  return e ? e : PosixEnv();
}

void SetDefaultEnv(Env* env) { g_env.store(env, std::memory_order_release); }

}  // namespace platform
