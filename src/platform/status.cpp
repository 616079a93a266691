/*
 * Builds Status values from error numbers and offers whole-file reading and replacing on top of
 * Env and File. Each helper stops its work at the first failed step and hands that step's Status
 * back to the caller.
 */
#include <cerrno>
#include <cstring>

#include "platform/env.h"

namespace platform {

Status Status::Error(Kind kind, int sysError, std::string message) {
  Status s;
  s.kind_ = kind;
  s.sysError_ = sysError;
  s.message_ = std::move(message);
  return s;
}

Status Status::FromErrno(int err, const std::string& path) {
  Kind kind = kIoError;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      kind = kNotFound;
      break;
    case EEXIST:
      kind = kExists;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      kind = kAccessDenied;
      break;
    case EWOULDBLOCK:
      kind = kSharingViolation;
      break;
    case ENOSPC:
#ifdef EDQUOT  // not in the Windows C run-time
    case EDQUOT:
#endif
    case EFBIG:
      kind = kNoSpace;
      break;
    case EINVAL:
    case ENAMETOOLONG:
      kind = kInvalidArgument;
      break;
    default:
      break;
  }
  return Error(kind, err, path + ": " + std::strerror(err));
}

std::string Status::ToString() const {
  if (ok()) return "OK";
  return message_.empty() ? "error " + std::to_string(int(kind_)) : message_;
}

// ReadAt can succeed with fewer bytes than asked, as at the end of a file. That becomes an I/O
// error here with system code 0, since no system call failed.
Status File::ReadExact(uint64_t offset, void* buf, size_t n) {
  size_t got = 0;
  Status s = ReadAt(offset, buf, n, &got);
  if (!s.ok()) return s;
  if (got != n) return Status::Error(Status::kIoError, 0, path() + ": short read");
  return Status::Ok();
}

Status ReadWholeFile(const std::string& path, std::string* out) {
  std::unique_ptr<File> f;
  Status s = DefaultEnv()->OpenFile(path, kOpenRead, &f);
  if (!s.ok()) return s;
  uint64_t size = 0;
  s = f->Size(&size);
  if (!s.ok()) return s;
  // The buffer takes the size read beforehand and is then cut to what arrived, so a file that
  // shrank in between leaves no zero padding. If opening or sizing fails, out is untouched.
  out->assign(size, '\0');
  size_t got = 0;
  s = f->ReadAt(0, out->data(), out->size(), &got);
  out->resize(got);
  f->Close();
  return s;
}

Status WriteFileAtomically(const std::string& path, const std::string& data) {
  Env* env = DefaultEnv();
  // The temporary file sits beside the target, so the rename stays within one directory.
  std::string tmp = path + ".tmp~";
  std::unique_ptr<File> f;
  Status s = env->OpenFile(tmp, kOpenWrite | kOpenCreate | kOpenTruncate, &f);
  if (!s.ok()) return s;
  s = f->WriteAt(0, data.data(), data.size());
  if (s.ok()) s = f->Sync();
  // Close runs even after a failed write, but its result counts only if write and sync succeeded,
  // so the first error is the one reported.
  Status c = f->Close();
  if (s.ok()) s = c;
  if (s.ok()) s = env->RenameFile(tmp, path);
  if (!s.ok()) {
    env->RemoveFile(tmp);
    return s;
  }
  // "a/b.txt" gives "a/" and a bare "b.txt" gives ".". An error from this sync comes after the
  // rename, when path already names the new data.
  std::string dir = path.find_first_of("/\\") == std::string::npos ? "." : path.substr(0, path.find_last_of("/\\") + 1);
  return env->SyncDirectory(dir);
}

}  // namespace platform
