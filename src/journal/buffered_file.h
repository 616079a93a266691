// The file access layer under the journals: the exclusive open with retries,
// the read-only attribute journals carry between uses, and zBufferedFile,
// through which a whole append reaches the file in one write.
//
// Thread safety: a zBufferedFile is used by one thread at a time; the open
// with retries and the attribute change may be called from any thread.
// Ownership: the buffer belongs to whoever set it and must outlive the puts
// and flushes; the file is closed with the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/framework/file.h"

// A file that collects what is put into a caller-owned buffer and writes it
// in one call.
class zBufferedFile : public platform::BinaryFile {
 public:
  // Closes the file if still open; the buffer stays its owner's.
  ~zBufferedFile() override = default;

  // Copies into buffer at bufferedCount. The caller sized buffer for all it
  // will put.
  void PutBytes(const void* data, size_t count);
  // Writes the bytes put so far at the current position, in one write, and
  // starts the buffer over. Raises FileException on a failed write.
  void FlushBuffer();

  uint8_t* buffer = nullptr;
  uint32_t bufferedCount = 0;
};

namespace journal {

// The journal open modes: binary and exclusive always.
inline constexpr unsigned kLoadMode =
    platform::BinaryFile::kModeReadWrite | platform::BinaryFile::kModeShareExclusive;
inline constexpr unsigned kAppendMode = platform::BinaryFile::kModeReadWrite | platform::BinaryFile::kModeCreate |
                                        platform::BinaryFile::kModeNoTruncate |
                                        platform::BinaryFile::kModeShareExclusive;
inline constexpr unsigned kProbeMode = platform::BinaryFile::kModeRead | platform::BinaryFile::kModeShareExclusive;

inline constexpr uint16_t kLoadRetries = 20;
inline constexpr uint16_t kAppendRetries = 60;
inline constexpr uint16_t kAppendUserRetries = 20;
inline constexpr uint16_t kProbeRetries = 60;
inline constexpr uint16_t kRetryDelaySeconds = 1;

// Journals rest read-only; a failure to change the attribute is ignored.
void SetJournalReadOnly(const std::string& path, bool readOnly);

}  // namespace journal

// Opens file on path, waiting delaySeconds and trying again while another
// program holds it (the Env's kSharingViolation: its exclusive open or its
// lock): at most retries + 1 attempts. Any other failure stays however long
// the open waits, so it ends the open at once: a missing file that mode does
// not create, a link or special file, a permission, a read-only file system,
// an I/O error, a shortage of descriptors. Each attempt to write first makes
// the file writable. *lastError, when given, receives the last attempt's
// failure.
bool OpenWithRetry(const std::string& path, platform::BinaryFile& file, unsigned mode, uint16_t retries,
                   uint16_t delaySeconds, platform::Status* lastError = nullptr);
