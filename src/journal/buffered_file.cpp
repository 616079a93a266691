#include "journal/buffered_file.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/os/activity.h"
#include "platform/os/env.h"

void zBufferedFile::PutBytes(const void* data, size_t count) {
  std::memcpy(buffer + bufferedCount, data, count);
  bufferedCount += uint32_t(count);
}

void zBufferedFile::FlushBuffer() {
  if (bufferedCount == 0) return;
  uint32_t count = bufferedCount;
  bufferedCount = 0;
  Write(buffer, count);
}

namespace journal {

void SetJournalReadOnly(const std::string& path, bool readOnly) {
  platform::DefaultEnv()->SetReadOnly(path, readOnly);
}

}  // namespace journal

namespace {

// The loop's step as the waits tell it; the three opens differ in mode.
std::string_view StepOf(unsigned mode) {
  if (mode == journal::kProbeMode) return "probing";
  if (mode == journal::kLoadMode) return "loading";
  if (mode == journal::kAppendMode) return "writing to";
  return "opening";
}

}  // namespace

bool OpenWithRetry(const std::string& path, platform::BinaryFile& file, unsigned mode, uint16_t retries,
                   uint16_t delaySeconds, platform::Status* lastError) {
  platform::Env* env = platform::DefaultEnv();
  const bool creates = (mode & platform::BinaryFile::kModeCreate) != 0;
  const bool writes = (mode & platform::BinaryFile::kModeReadWrite) != 0;
  if (!creates && !env->FileExists(path)) {
    if (lastError) *lastError = platform::Status::FromErrno(ENOENT, path);
    return false;
  }
  const int attempts = int(retries) + 1;
  for (;;) {
    if (writes && env->FileExists(path)) journal::SetJournalReadOnly(path, false);
    platform::Status s = file.TryOpen(path, mode);
    if (s.ok()) return true;
    if (lastError) *lastError = s;
    // Only a hold passes by waiting: the Env's kind, which the engine reads
    // as a table locked elsewhere.
    if (retries == 0 || s.kind() != platform::Status::kSharingViolation) return false;
    if (!platform::WaitBeforeRetry(path, StepOf(mode), "held by another program", attempts - int(retries),
                                   attempts, uint32_t(delaySeconds) * 1000u))
      return false;
    --retries;
  }
}
