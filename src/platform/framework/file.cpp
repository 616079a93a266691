#include "platform/framework/file.h"

#include <cerrno>

namespace platform {

BinaryFile::~BinaryFile() { Abort(); }

void BinaryFile::Open(const std::string& path, unsigned mode) {
  FileException error(FileException::kNone, 0, path);
  if (!Open(path, mode, &error)) throw error;
}

bool BinaryFile::Open(const std::string& path, unsigned mode, FileException* error) {
  Status s = TryOpen(path, mode);
  if (!s.ok() && error) {
    try {
      ThrowFileException(s, path);
    } catch (const FileException& e) {
      *error = e;
    }
  }
  return s.ok();
}

Status BinaryFile::TryOpen(const std::string& path, unsigned mode) {
  Abort();
  unsigned flags = (mode & kModeReadWrite) ? kOpenReadWrite : kOpenRead;
  if (mode & kModeCreate) {
    flags |= kOpenCreate;
    // Creation empties an existing file unless told to keep it.
    if (!(mode & kModeNoTruncate)) flags |= kOpenTruncate;
  }
  if (mode & kModeShareExclusive) flags |= kOpenExclusive;
  std::unique_ptr<File> f;
  Status s = DefaultEnv()->OpenFile(path, flags, &f);
  if (!s.ok()) return s;
  file_ = std::move(f);
  path_ = path;
  position_ = 0;
  return s;
}

File* BinaryFile::Held() {
  if (!file_) throw FileException(FileException::kInvalidFile, EBADF, path_);
  return file_.get();
}

void BinaryFile::Fail(const Status& status) { ThrowFileException(status, path_); }

uint64_t BinaryFile::Seek(int64_t offset, SeekFrom from) {
  File* f = Held();
  int64_t base = 0;
  if (from == kCurrent) {
    base = int64_t(position_);
  } else if (from == kEnd) {
    uint64_t size = 0;
    Status s = f->Size(&size);
    if (!s.ok()) Fail(s);
    base = int64_t(size);
  }
  int64_t target = base + offset;
  // From the end of a 100-byte file, -10 gives 90, while -101 raises kBadSeek and leaves the
  // position alone. A target past the end is accepted.
  if (target < 0) throw FileException(FileException::kBadSeek, EINVAL, path_);
  position_ = uint64_t(target);
  return position_;
}

size_t BinaryFile::Read(void* buf, size_t n) {
  File* f = Held();
  size_t got = 0;
  Status s = f->ReadAt(position_, buf, n, &got);
  if (!s.ok()) Fail(s);
  position_ += got;
  return got;
}

void BinaryFile::Write(const void* buf, size_t n) {
  // Comes before the empty check, so even a zero-length write raises on a closed file.
  File* f = Held();
  if (n == 0) return;
  Status s = f->WriteAt(position_, buf, n);
  if (!s.ok()) Fail(s);
  position_ += n;
}

void BinaryFile::SetLength(uint64_t length) {
  Status s = Held()->Truncate(length);
  if (!s.ok()) Fail(s);
}

uint64_t BinaryFile::GetLength() {
  uint64_t size = 0;
  Status s = Held()->Size(&size);
  if (!s.ok()) Fail(s);
  return size;
}

void BinaryFile::Flush() {
  Status s = Held()->Sync();
  if (!s.ok()) Fail(s);
}

void BinaryFile::Close() {
  if (!file_) return;
  // Taken out of the member first, so the object counts as closed even when Fail throws below.
  std::unique_ptr<File> f = std::move(file_);
  position_ = 0;
  Status s = f->Close();
  if (!s.ok()) Fail(s);
}

void BinaryFile::Abort() {
  if (!file_) return;
  std::unique_ptr<File> f = std::move(file_);
  position_ = 0;
  f->Close();
}

}  // namespace platform
