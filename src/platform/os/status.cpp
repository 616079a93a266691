#include <cerrno>
#include <cstring>

#include "platform/os/env.h"
#include "platform/os/path.h"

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
    // Held by another program: its lock or lease (EWOULDBLOCK), or on a
    // network share the server's sharing violation, which the SMB clients
    // give as EBUSY (libsmbclient, older kernels) or ETXTBSY (newer ones).
    case EWOULDBLOCK:
    case EBUSY:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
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
  out->assign(size, '\0');
  size_t got = 0;
  s = f->ReadAt(0, out->data(), out->size(), &got);
  out->resize(got);
  f->Close();
  return s;
}

Status WriteFileAtomically(const std::string& path, const std::string& data, const std::string& accessOf) {
  Env* env = DefaultEnv();
  const std::string dir = DirectoryPart(path);
  // A new file under a name no one else can have guessed: a link or file
  // planted beside the target is never written through or emptied.
  std::unique_ptr<File> f;
  Status s = env->CreateTempFile(dir, FileNamePart(path) + ".", &f);
  if (!s.ok()) return s;
  const std::string tmp = f->path();
  s = f->WriteAt(0, data.data(), data.size());
  if (s.ok()) s = f->Sync();
  // Last before the rename: a read-only original makes the file read-only.
  // A link or special file in the target's place is refused, not replaced.
  if (s.ok()) {
    s = env->MatchAccess(f.get(), accessOf.empty() ? path : accessOf);
    if (s.kind() == Status::kNotFound && accessOf.empty()) s = Status::Ok();
  }
  Status c = f->Close();
  if (s.ok()) s = c;
  if (s.ok()) s = env->RenameFile(tmp, path);
  if (!s.ok()) {
    env->SetReadOnly(tmp, false);
    env->RemoveFile(tmp);
    return s;
  }
  return env->SyncDirectory(dir.empty() ? "." : dir);
}

}  // namespace platform
