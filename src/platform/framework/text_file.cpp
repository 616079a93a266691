/*
 * Reads and writes text lines over a File that is addressed by explicit offsets. Written bytes
 * collect in buffer_ and belong at position_, so seeking and reading write them out before they
 * use or move that position. Close and Abort detach the file first, which leaves the object closed
 * however they end.
 */
#include "platform/framework/text_file.h"

#include "platform/framework/exceptions.h"

namespace platform {
namespace {

constexpr size_t kBufferLimit = 4096;

}  // namespace

TextFile::TextFile(const std::string& path, unsigned mode) {
  Status st;
  if (!Open(path, mode, &st)) ThrowFileException(st, path);
}

TextFile::~TextFile() {
  if (!file_) return;
  try {
    Close();
  } catch (const FileException&) {
  }
}

bool TextFile::Open(const std::string& path, unsigned mode, Status* status) {
  // The lines written to the file open so far are kept, as a close keeps
  // them; a failure there is swallowed as in the destructor.
  if (file_) {
    try {
      Close();
    } catch (const FileException&) {
    }
  }
  unsigned flags = 0;
  if (mode & modeRead) flags |= kOpenRead;
  if (mode & modeWrite) flags |= kOpenWrite;
  // A mode naming neither reading nor writing opens for reading.
  if (!(mode & (modeRead | modeWrite))) flags |= kOpenRead;
  if (mode & modeCreate) {
    flags |= kOpenCreate;
    if (!(mode & modeNoTruncate)) flags |= kOpenTruncate;
  }
  if (mode & modeShareExclusive) flags |= kOpenExclusive;
  std::unique_ptr<File> f;
  Status st = DefaultEnv()->OpenFile(path, flags, &f);
  if (status) *status = st;
  // On failure the object stays closed and keeps its former path.
  if (!st.ok()) return false;
  file_ = std::move(f);
  path_ = path;
  mode_ = mode;
  position_ = 0;
  buffer_.clear();
  return true;
}

void TextFile::RequireOpen() const {
  if (!file_) throw FileException(FileException::kGeneric, 0, path_);
}

uint64_t TextFile::SeekToEnd() {
  RequireOpen();
  // Buffered bytes must be in the file before its size is taken, or the end would miss them.
  WriteBuffer();
  uint64_t size = 0;
  Status st = file_->Size(&size);
  if (!st.ok()) ThrowFileException(st, path_);
  position_ = size;
  return position_;
}

void TextFile::Seek(uint64_t position) {
  RequireOpen();
  // Must come before the move, since the buffer belongs at the old position.
  WriteBuffer();
  position_ = position;
}

void TextFile::WriteString(const std::string& text) {
  RequireOpen();
  if (!(mode_ & modeWrite)) throw FileException(FileException::kAccessDenied, 0, path_);
  for (char c : text) {
    if (c == '\n') buffer_.push_back('\r');
    buffer_.push_back(c);
  }
  // Checked after the whole text is added, so a long text goes out in one write larger than the
  // limit.
  if (buffer_.size() >= kBufferLimit) WriteBuffer();
}

bool TextFile::ReadString(std::string* line) {
  RequireOpen();
  WriteBuffer();
  line->clear();
  char chunk[512];
  bool any = false;
  for (;;) {
    size_t got = 0;
    Status st = file_->ReadAt(position_, chunk, sizeof chunk, &got);
    if (!st.ok()) ThrowFileException(st, path_);
    if (got == 0) break;
    // A last line without a line end still counts: "ab\r\ncd" gives "ab", then "cd", then false.
    any = true;
    for (size_t i = 0; i < got; ++i) {
      if (chunk[i] == '\n') {
        // Moves just past the line end; the rest of the chunk is dropped and read again by the
        // next call.
        position_ += i + 1;
        // Tested on the line, not the chunk, so a CRLF split across two chunks is still
        // recognized.
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return true;
      }
      line->push_back(chunk[i]);
    }
    position_ += got;
  }
  return any;
}

void TextFile::WriteBuffer() {
  if (buffer_.empty()) return;
  // The bytes leave the buffer whatever happens, so a failed write is
  // reported once and not repeated by the close that follows.
  std::string pending;
  pending.swap(buffer_);
  Status st = file_->WriteAt(position_, pending.data(), pending.size());
  if (!st.ok()) ThrowFileException(st, path_);
  position_ += pending.size();
}

void TextFile::Flush() {
  RequireOpen();
  WriteBuffer();
}

void TextFile::Close() {
  if (!file_) return;
  // Taking the file out first makes the object closed even when an exception leaves below.
  std::unique_ptr<File> f = std::move(file_);
  Status written;
  if (!buffer_.empty()) {
    std::string pending;
    pending.swap(buffer_);
    written = f->WriteAt(position_, pending.data(), pending.size());
  }
  Status closed = f->Close();
  // The file is closed by now; when both steps failed, the write error is the one raised.
  if (!written.ok()) ThrowFileException(written, path_);
  if (!closed.ok()) ThrowFileException(closed, path_);
}

void TextFile::Abort() {
  // Emptied even without an open file, so discarded bytes no longer count in GetPosition.
  buffer_.clear();
  if (!file_) return;
  std::unique_ptr<File> f = std::move(file_);
  f->Close();
}

}  // namespace platform
