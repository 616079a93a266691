// The Env of Windows. Exclusive opens are opens that share nothing, so a
// second open of a held file fails with a sharing violation; ordinary opens
// share reading and writing but not deletion, so a file in use cannot be
// deleted or renamed over, as the suite's own programs expect.
//
// Reparse points are this system's links. A name surrogate (a symbolic
// link, a junction) is reported as a link and refused where a regular file
// is needed; every open, removal and attribute change opens the entry
// itself (FILE_FLAG_OPEN_REPARSE_POINT) and checks what the handle names,
// so nothing acts through a link. Other reparse points (deduplicated or
// cloud files) are files whose data a filter supplies, opened as files.
#include <cstdio>
#include <cwchar>
#include <vector>

#include "platform/os/env.h"
#include "platform/os/path.h"
#include "platform/os/private_file.h"
#include "platform/os/win32/long_path.h"
#include "platform/os/win32/system_text.h"
// After the layer's header: these too come with the system's macros.
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

namespace platform {
namespace {

using win32::FromWin32;
using win32::Narrow;
using win32::Widen;

// The system's calls take '\\' and '/' alike; both become '\\', the
// separator Windows paths are shown and written with. Long paths go in
// their long form (long_path.h).
std::wstring SystemPath(const std::string& path) {
  return win32::FileCallPath(Widen(NormalizeSeparators(path)));
}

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

  HANDLE handle() const { return h_; }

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

// Whether entry attributes and a reparse tag name a link, whatever it
// points to.
bool IsLink(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag);
}

Status NotRegular(const std::string& path, const char* what) {
  return Status::Error(Status::kNotRegularFile, 0, path + ": " + what + ", not a regular file");
}

// What a handle opened with FILE_FLAG_OPEN_REPARSE_POINT names: Ok for a
// regular file, kNotRegularFile for a link, a directory or a device.
Status CheckRegular(HANDLE h, const std::string& path, FILE_ATTRIBUTE_TAG_INFO* info) {
  if (::GetFileType(h) != FILE_TYPE_DISK) return NotRegular(path, "a device or pipe");
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, info, sizeof *info))
    return FromWin32(::GetLastError(), path);
  if (IsLink(info->FileAttributes, info->ReparseTag)) return NotRegular(path, "a link");
  if (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return NotRegular(path, "a directory");
  return Status::Ok();
}

// Opens an existing entry itself, never what a link points to, for a check
// and an attribute or removal call. Attribute access takes no part in
// sharing, so this works on a file held exclusively; DELETE does.
HANDLE OpenEntry(const std::string& path, DWORD access) {
  return ::CreateFileW(SystemPath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Sets a file's attributes through its handle; zero would mean "unchanged".
bool SetAttributes(HANDLE h, DWORD attributes) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
}

Status SharingViolation(DWORD err, const std::string& path) {
  return Status::Error(Status::kSharingViolation, int(err), path + ": in use by another open");
}

// The user this process runs as, for the private access of new temporaries.
std::vector<unsigned char> CurrentUserSid() {
  std::vector<unsigned char> sid;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  DWORD n = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &n);
  std::vector<unsigned char> buf(n);
  if (n && ::GetTokenInformation(token, TokenUser, buf.data(), n, &n)) {
    PSID user = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
    sid.assign(static_cast<unsigned char*>(user), static_cast<unsigned char*>(user) + ::GetLengthSid(user));
  }
  ::CloseHandle(token);
  return sid;
}

// A protected access list that lets this user alone in: nothing inherited
// from the directory, the equivalent of mode 0600.
class PrivateAccess {
 public:
  PrivateAccess() {
    std::vector<unsigned char> sid = CurrentUserSid();
    if (sid.empty() || !::InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION)) return;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + sid.size());
    ACL* acl = reinterpret_cast<ACL*>(acl_.data());
    sid_ = std::move(sid);
    ok_ = ::InitializeAcl(acl, DWORD(acl_.size()), ACL_REVISION) &&
          ::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid_.data()) &&
          ::SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE) &&
          ::SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &sd_;
    attributes_.bInheritHandle = FALSE;
  }
  // Null when the list could not be made: the file then takes the
  // directory's inherited access, as any new file does.
  SECURITY_ATTRIBUTES* attributes() { return ok_ ? &attributes_ : nullptr; }

 private:
  SECURITY_DESCRIPTOR sd_{};
  SECURITY_ATTRIBUTES attributes_{};
  std::vector<unsigned char> sid_, acl_;
  bool ok_ = false;
};

bool Attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  return ::GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard, data) != 0;
}

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// The length of the part of a normalized path that names no directory
// entry: "C:\\", "\\\\server\\share\\", "\\" or nothing.
size_t RootLength(const std::string& p) {
  if (p.size() >= 2 && p[1] == ':') return p.size() >= 3 && p[2] == kPathSeparator ? 3 : 2;
  if (p.size() >= 2 && p[0] == kPathSeparator && p[1] == kPathSeparator) {
    size_t server = p.find(kPathSeparator, 2);
    if (server == std::string::npos) return p.size();
    size_t share = p.find(kPathSeparator, server + 1);
    return share == std::string::npos ? p.size() : share + 1;
  }
  return !p.empty() && p[0] == kPathSeparator ? 1 : 0;
}

// Opens a regular file, never through a link: the open names the entry
// itself, and what it names is checked before the handle is given out.
Status OpenRegular(const std::string& p, DWORD access, DWORD share, DWORD disposition, HANDLE* out) {
  std::wstring w = SystemPath(p);
  HANDLE h = ::CreateFileW(w.c_str(), access, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    if (err == ERROR_SHARING_VIOLATION) return SharingViolation(err, p);
    // A directory cannot be opened as a file at all.
    DWORD a = ::GetFileAttributesW(w.c_str());
    if (err == ERROR_ACCESS_DENIED && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
      return NotRegular(p, "a directory");
    return FromWin32(err, p);
  }
  FILE_ATTRIBUTE_TAG_INFO info{};
  Status s = CheckRegular(h, p, &info);
  if (s.ok() && (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // A file whose data a filter supplies is read through the filter: opened
    // again, following, and taken only if it is still the same file.
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    if (!::GetFileInformationByHandle(h, &first)) s = FromWin32(::GetLastError(), p);
    ::CloseHandle(h);
    if (!s.ok()) return s;
    h = ::CreateFileW(w.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = ::GetLastError();
      return err == ERROR_SHARING_VIOLATION ? SharingViolation(err, p) : FromWin32(err, p);
    }
    if (!::GetFileInformationByHandle(h, &second)) {
      s = FromWin32(::GetLastError(), p);
    } else if (first.dwVolumeSerialNumber != second.dwVolumeSerialNumber ||
               first.nFileIndexHigh != second.nFileIndexHigh || first.nFileIndexLow != second.nFileIndexLow) {
      s = NotRegular(p, "replaced while opened");
    }
  }
  if (!s.ok()) {
    ::CloseHandle(h);
    return s;
  }
  *out = h;
  return Status::Ok();
}

class Win32EnvImpl : public Env {
 public:
  Status OpenFile(const std::string& path, unsigned flags, std::unique_ptr<File>* out) override {
    std::string p = NormalizeSeparators(path);
    bool writable = (flags & kOpenWrite) != 0;
    DWORD access = GENERIC_READ | (writable ? GENERIC_WRITE : 0);
    if (!(flags & kOpenRead) && writable) access = GENERIC_WRITE;
    DWORD share = (flags & kOpenExclusive) ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    // Truncation waits for the check of what was opened, so a link is never
    // emptied; the sharing check of the open itself comes before it, so an
    // exclusive open never empties a file that another open holds.
    DWORD disposition = (flags & kOpenCreateNew) ? CREATE_NEW : (flags & kOpenCreate) ? OPEN_ALWAYS : OPEN_EXISTING;
    HANDLE h = INVALID_HANDLE_VALUE;
    Status s = OpenRegular(p, access, share, disposition, &h);
    if (!s.ok()) return s;
    if (flags & kOpenTruncate) {
      FILE_END_OF_FILE_INFO end{};
      if (!::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) {
        DWORD err = ::GetLastError();
        ::CloseHandle(h);
        return FromWin32(err, p);
      }
    }
    out->reset(new Win32File(h, p, writable));
    return Status::Ok();
  }

  // MoveFileEx refuses to replace a file that is open.
  bool RenameReplacesOpenFiles() override { return false; }

  // Nothing to ask: an exclusive open shares nothing, so no other open of
  // the file exists beside it, and MoveFileEx refuses to replace a file
  // that any open holds without sharing deletion (this layer's never share
  // it), so no other program is left writing to a replaced file.
  Status CheckSoleOpen(File*) override { return Status::Ok(); }

  Status CreateTempFile(const std::string& dir, const std::string& prefix, std::unique_ptr<File>* out) override {
    if (prefix.find_first_of("/\\:") != std::string::npos) {
      return Status::Error(Status::kInvalidArgument, ERROR_INVALID_NAME, prefix + ": a separator in a file-name prefix");
    }
    std::string base = WithTrailingSeparator(NormalizeSeparators(dir.empty() ? "." : dir));
    PrivateAccess access;
    for (int attempt = 0; attempt < 100; ++attempt) {
      uint32_t word = 0;
      if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&word), sizeof word,
                                             BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return Status::Error(Status::kIoError, 0, base + prefix + "*.tmp: no random name from the system");
      char random[9];
      std::snprintf(random, sizeof random, "%08X", unsigned(word));
      std::string p = base + prefix + random + ".tmp";
      // CREATE_NEW never opens what is there, a link included. READ_CONTROL
      // and WRITE_DAC, which the owner always has, let MatchAccess give the
      // file the original's access list through this handle.
      HANDLE h = ::CreateFileW(SystemPath(p).c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, access.attributes(), CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        out->reset(new Win32File(h, p, true));
        return Status::Ok();
      }
      DWORD err = ::GetLastError();
      if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) return FromWin32(err, p);
    }
    return Status::Error(Status::kExists, ERROR_FILE_EXISTS, base + prefix + "*.tmp: no unused name");
  }

  // The original's access list (its own entries and whether it inherits
  // from the directory) and its read-only attribute. The owner is not
  // carried over: giving a file away needs the restore privilege, so the
  // replacement is the creator's, as a copy made by that user would be.
  Status MatchAccess(File* file, const std::string& original) override {
    Win32File* target = file ? dynamic_cast<Win32File*>(file->Base()) : nullptr;
    if (!target || target->handle() == INVALID_HANDLE_VALUE) {
      return Status::Error(Status::kInvalidArgument, ERROR_INVALID_HANDLE,
                           "access of " + original + ": not an open file of this Env");
    }
    std::string p = NormalizeSeparators(original);
    HANDLE h = OpenEntry(p, READ_CONTROL | FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) return FromWin32(::GetLastError(), p);
    FILE_ATTRIBUTE_TAG_INFO info{};
    Status s = CheckRegular(h, p, &info);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD err = ERROR_SUCCESS;
    if (s.ok()) {
      err = ::GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd);
    }
    ::CloseHandle(h);
    if (!s.ok()) return s;
    if (err != ERROR_SUCCESS) return FromWin32(err, p);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(sd, &control, &revision);
    // An unprotected list gets its inherited entries from the directory
    // again, the one the original has, since the replacement lands beside it.
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION |
                                ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                                               : UNPROTECTED_DACL_SECURITY_INFORMATION);
    // A file system without access lists (FAT) has none to copy.
    if (dacl) err = ::SetSecurityInfo(target->handle(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    ::LocalFree(sd);
    if (err != ERROR_SUCCESS) return FromWin32(err, target->path());
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(target->handle(), FileBasicInfo, &basic, sizeof basic))
      return FromWin32(::GetLastError(), target->path());
    DWORD attributes = (basic.FileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY)) |
                       (info.FileAttributes & FILE_ATTRIBUTE_READONLY);
    if (attributes != basic.FileAttributes && !SetAttributes(target->handle(), attributes))
      return FromWin32(::GetLastError(), target->path());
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
    HANDLE h = ::FindFirstFileW(SystemPath(pattern).c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = ::GetLastError();
      // An existing directory always lists "." and "..", so no match means
      // there is no such directory.
      return FromWin32(err == ERROR_NO_MORE_FILES ? ERROR_PATH_NOT_FOUND : err, p);
    }
    do {
      std::string name = Narrow(data.cFileName);
      if (name == "." || name == "..") continue;
      DirEntry entry;
      entry.name = std::move(name);
      // dwReserved0 is the reparse tag of a reparse point.
      entry.isLink = IsLink(data.dwFileAttributes, data.dwReserved0);
      entry.isDirectory = !entry.isLink && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
      entry.isRegular = !entry.isLink && !entry.isDirectory && !(data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
      out->push_back(std::move(entry));
    } while (::FindNextFileW(h, &data));
    DWORD err = ::GetLastError();
    ::FindClose(h);
    if (err != ERROR_NO_MORE_FILES) return FromWin32(err, p);
    return Status::Ok();
  }

  // As DeleteFile: refused while any open that does not share deletion
  // holds the file (all of this layer's do), and for a read-only file. The
  // entry itself is opened and checked, then removed through that handle,
  // so a link put in the file's place is never removed instead.
  Status RemoveFile(const std::string& path) override {
    std::string p = NormalizeSeparators(path);
    HANDLE h = OpenEntry(p, DELETE | FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = ::GetLastError();
      if (err == ERROR_SHARING_VIOLATION) return SharingViolation(err, p);
      return FromWin32(err, p);
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    Status s = CheckRegular(h, p, &info);
    if (s.ok() && (info.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
      s = Status::Error(Status::kAccessDenied, ERROR_ACCESS_DENIED, p + ": read-only");
    }
    if (s.ok()) {
      FILE_DISPOSITION_INFO disposition{};
      disposition.DeleteFile = TRUE;
      if (!::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition))
        s = FromWin32(::GetLastError(), p);
    }
    // The file goes when this, the last handle, closes.
    ::CloseHandle(h);
    return s;
  }

  Status RemoveDirectory(const std::string& path) override {
    std::string p = NormalizeSeparators(path);
    if (!::RemoveDirectoryW(SystemPath(p).c_str())) return FromWin32(::GetLastError(), p);
    return Status::Ok();
  }

  // The moved file's data is flushed first, and the move itself returns only
  // once it is on disk, so the rename is durable by itself.
  Status RenameFile(const std::string& from, const std::string& to) override {
    std::string f = NormalizeSeparators(from);
    std::string t = NormalizeSeparators(to);
    HANDLE h = ::CreateFileW(SystemPath(f).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      BOOL flushed = ::FlushFileBuffers(h);
      DWORD err = ::GetLastError();
      ::CloseHandle(h);
      if (!flushed) return FromWin32(err, f);
    }
    // A source that cannot be opened for writing (read-only, a directory)
    // has nothing of ours to flush; the move says whether it may go.
    if (!::MoveFileExW(SystemPath(f).c_str(), SystemPath(t).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return FromWin32(::GetLastError(), f);
    return Status::Ok();
  }

  Status CreateDirectory(const std::string& path) override {
    std::string p = NormalizeSeparators(path);
    if (!::CreateDirectoryW(SystemPath(p).c_str(), nullptr)) return FromWin32(::GetLastError(), p);
    return Status::Ok();
  }

  // Windows has no call that flushes a directory's entries: creations are
  // journaled by the file system and renames made here are written through.
  // What is left is to say whether the directory is there.
  Status SyncDirectory(const std::string& dir) override {
    std::string p = NormalizeSeparators(dir);
    DWORD a = ::GetFileAttributesW(SystemPath(p.empty() ? "." : p).c_str());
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
    HANDLE h = OpenEntry(p, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) return FromWin32(::GetLastError(), p);
    FILE_ATTRIBUTE_TAG_INFO info{};
    Status s = CheckRegular(h, p, &info);
    if (s.ok()) {
      DWORD a = info.FileAttributes;
      a = readOnly ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~DWORD(FILE_ATTRIBUTE_READONLY));
      if (a != info.FileAttributes && !SetAttributes(h, a)) s = FromWin32(::GetLastError(), p);
    }
    ::CloseHandle(h);
    return s;
  }

  Status IsReadOnly(const std::string& path, bool* readOnly) override {
    std::string p = NormalizeSeparators(path);
    DWORD a = ::GetFileAttributesW(SystemPath(p).c_str());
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
      size_t j = p.find(kPathSeparator, i);
      if (j == std::string::npos) j = p.size();
      std::string elem = p.substr(i, j - i);
      if (!elem.empty()) {
        std::string candidate = done + elem;
        WIN32_FIND_DATAW data;
        HANDLE h = elem == "." || elem == ".." || HasWildcard(elem)
                       ? INVALID_HANDLE_VALUE
                       : ::FindFirstFileW(SystemPath(candidate).c_str(), &data);
        if (h != INVALID_HANDLE_VALUE) {
          ::FindClose(h);
          candidate = done + Narrow(data.cFileName);
        } else if (elem != "." && elem != "..") {
          // Nothing further exists: keep the rest as given.
          return candidate + p.substr(j);
        }
        done = candidate;
      }
      if (j < p.size()) done += kPathSeparator;
      i = j + 1;
    }
    return done;
  }
};

// This user, the administrators and the system account: those who may have
// written a private file, as ssh for Windows allows them.
bool TrustedWriter(PSID sid, PSID user) {
  if (user && ::EqualSid(sid, user)) return true;
  return ::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
         // The rights of whoever owns the file, whose owner is checked apart.
         ::IsWellKnownSid(sid, WinCreatorOwnerRightsSid);
}

std::string AccountName(PSID sid) {
  wchar_t name[256], domain[256];
  DWORD n = 256, d = 256;
  SID_NAME_USE use;
  if (::LookupAccountSidW(nullptr, sid, name, &n, domain, &d, &use))
    return d ? Narrow(domain, d) + "\\" + Narrow(name, n) : Narrow(name, n);
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  std::string out = Narrow(text, wcslen(text));
  ::LocalFree(text);
  return out;
}

}  // namespace

Status CheckOwnerOnlyWrites(File* file) {
  Win32File* f = file ? dynamic_cast<Win32File*>(file->Base()) : nullptr;
  if (!f || f->handle() == INVALID_HANDLE_VALUE)
    return Status::Error(Status::kInvalidArgument, ERROR_INVALID_HANDLE, "not an open file of this Env");
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD err = ::GetSecurityInfo(f->handle(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                &owner, nullptr, &dacl, nullptr, &sd);
  if (err != ERROR_SUCCESS) return FromWin32(err, f->path());
  std::vector<unsigned char> user = CurrentUserSid();
  PSID self = user.empty() ? nullptr : PSID(user.data());
  std::string refusal;
  if (!owner || !TrustedWriter(owner, self)) {
    refusal = "owned by " + (owner ? AccountName(owner) : std::string("no one")) +
              ", not by this user, the administrators or the system account";
  } else if (!dacl) {
    refusal = "without an access list, so everyone may write it";
  } else {
    // Writing the data, or changing the access or the owner, is writing.
    const ACCESS_MASK writes =
        FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    for (DWORD i = 0; i < dacl->AceCount && refusal.empty(); ++i) {
      ACE_HEADER* ace = nullptr;
      if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
      if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->AceFlags & INHERIT_ONLY_ACE)) continue;
      auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
      PSID who = PSID(&allowed->SidStart);
      if ((allowed->Mask & writes) && !TrustedWriter(who, self)) refusal = "writable by " + AccountName(who);
    }
  }
  ::LocalFree(sd);
  if (refusal.empty()) return Status::Ok();
  return Status::Error(Status::kAccessDenied, ERROR_ACCESS_DENIED, f->path() + ": " + refusal);
}

Env* SystemEnv() {
  static Win32EnvImpl env;
  return &env;
}

}  // namespace platform
