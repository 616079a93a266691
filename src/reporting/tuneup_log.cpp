#include "reporting/tuneup_log.h"

#include <mutex>

#include "platform/framework/exceptions.h"
#include "platform/os/path.h"
#include "platform/framework/resources.h"
#include "platform/framework/text_file.h"
#include "res/string_ids.h"

namespace reporting {
namespace {

struct TimeSourceSlot {
  std::mutex mu;
  LocalTimeSource source;
};

TimeSourceSlot& Slot() {
  // An object, not a leaked pointer: the library can be unloaded.
  static TimeSourceSlot slot;
  return slot;
}

bool SystemLocalTime(std::tm* out) {
  std::time_t now = std::time(nullptr);
  return now != std::time_t(-1) && localtime_r(&now, out) != nullptr;
}

bool CurrentLocalTime(std::tm* out) {
  LocalTimeSource source;
  {
    TimeSourceSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mu);
    source = slot.source;
  }
  return source ? source(out) : SystemLocalTime(out);
}

}  // namespace

std::string TuneUpLogPath(const std::string& commonFilesDir) {
  return commonFilesDir + platform::kPathSeparator + platform::LoadString(res::kIdsTuneupLogFile);
}

void OpenTuneUpLog(platform::TextFile& log, const std::string& path) {
  using platform::TextFile;
  platform::Status st;
  if (!log.Open(path, TextFile::modeCreate | TextFile::modeNoTruncate | TextFile::modeWrite | TextFile::modeShareExclusive,
                &st)) {
    platform::ThrowFileException(st, path);
  }
}

std::string FormatLogTimeStamp(const std::tm& local) {
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, "%A, %b %d, %Y @ %I:%M %p", &local);
  return std::string(buf, n);
}

void SetLocalTimeSource(LocalTimeSource source) {
  TimeSourceSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mu);
  slot.source = std::move(source);
}

void WriteLogEntry(platform::TextFile& log, bool withTimeStamp, const std::string& message,
                   const std::vector<std::string>& details) {
  log.SeekToEnd();
  if (withTimeStamp) {
    std::tm local{};
    std::string stamp = CurrentLocalTime(&local) ? FormatLogTimeStamp(local) : std::string();
    log.WriteString(stamp + "\n");
  }
  log.WriteString("----" + message + "\n");
  for (const std::string& detail : details) log.WriteString("    --" + detail + "\n");
}

void AppendLogDetail(platform::TextFile& log, const std::string& detail) {
  log.SeekToEnd();
  log.WriteString("    --" + detail + "\n");
}

void AppendLogEntry(platform::TextFile& log, uint16_t stringId, const char* text, bool withTimeStamp,
                    const std::vector<std::string>& details) {
  std::string message;
  if (stringId != 0) {
    platform::LoadString(stringId, &message);  // a missing id leaves it empty
  } else if (text) {
    message = text;
  }
  WriteLogEntry(log, withTimeStamp, message, details);
}

}  // namespace reporting
