// The framework's text file: lines written with "\n" reach the disk as
// CRLF, as the suite's text files are read on its own platform. Writes are
// buffered until Flush, Close or a full buffer; every failure raises
// FileException. Access goes through the default Env.
//
// Thread safety: one TextFile is used by one thread at a time. Ownership: the
// object owns its open file; destroying it closes the file, swallowing a
// failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/env.h"

namespace platform {

class TextFile {
 public:
  enum Mode : unsigned {
    modeRead = 1u << 0,
    modeWrite = 1u << 1,
    modeReadWrite = modeRead | modeWrite,
    modeCreate = 1u << 2,      // create when missing; empties the file
                               // unless modeNoTruncate is given too
    modeNoTruncate = 1u << 3,
    modeShareExclusive = 1u << 4,  // no other exclusive open meanwhile
  };

  TextFile() = default;
  // Opens or raises FileException.
  TextFile(const std::string& path, unsigned mode);
  // Closes; a failure to write out the last bytes is swallowed here, so
  // callers that care call Close first.
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // False with *status set on failure; a file already open is closed first.
  bool Open(const std::string& path, unsigned mode, Status* status = nullptr);
  bool IsOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

  // Position of the next write, counting the bytes still buffered.
  uint64_t GetPosition() const { return position_ + buffer_.size(); }
  // Moves to the end of the file and returns the new position.
  uint64_t SeekToEnd();
  void Seek(uint64_t position);

  // Writes text; each "\n" goes to disk as "\r\n".
  void WriteString(const std::string& text);
  // Reads one line without its line end ("\r\n" or "\n"); false at the end.
  bool ReadString(std::string* line);

  void Flush();  // buffered bytes reach the operating system
  void Close();  // flushes, then closes; the file is closed even on failure
  void Abort();  // closes without writing the buffer and without raising

 private:
  void RequireOpen() const;
  void WriteBuffer();

  std::unique_ptr<File> file_;
  std::string path_;
  unsigned mode_ = 0;
  uint64_t position_ = 0;  // where buffer_ goes
  std::string buffer_;  // written bytes not yet on disk, from position_
};

}  // namespace platform
