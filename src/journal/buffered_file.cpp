#include "journal/buffered_file.h"

#include <cerrno>
#include <cstring>

#include "platform/os/activity.h"
#include "platform/os/clock.h"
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

// A link, FIFO or device never turns into a journal by waiting.
bool IsRegularFile(platform::Env* env, const std::string& path) {
  std::unique_ptr<platform::File> probe;
  return env->OpenFile(path, platform::kOpenRead, &probe).kind() != platform::Status::kNotRegularFile;
}

}  // namespace

bool OpenWithRetry(const std::string& path, platform::BinaryFile& file, unsigned mode, uint16_t retries,
                   uint16_t delaySeconds, platform::FileException* lastError) {
  platform::Env* env = platform::DefaultEnv();
  const bool creates = (mode & platform::BinaryFile::kModeCreate) != 0;
  const bool writes = (mode & platform::BinaryFile::kModeReadWrite) != 0;
  if (!creates && !env->FileExists(path)) {
    if (lastError) *lastError = platform::FileException(platform::FileException::kFileNotFound, ENOENT, path);
    return false;
  }
  const int attempts = int(retries) + 1;
  for (;;) {
    if (writes && env->FileExists(path)) journal::SetJournalReadOnly(path, false);
    platform::FileException error(platform::FileException::kNone, 0, path);
    if (file.Open(path, mode, &error)) return true;
    if (lastError) *lastError = error;
    if (retries == 0 || !IsRegularFile(env, path)) return false;
    platform::NoteWait(path, error.cause() == platform::FileException::kSharingViolation ? "held by another program"
                                                                                      : "refused for now",
                       attempts - int(retries), attempts);
    platform::Sleep(uint32_t(delaySeconds) * 1000u);
    --retries;
  }
}
