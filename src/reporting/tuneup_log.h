// The tune-up log: one dated entry per scheduled run in CLTUNEUP.TXT of the
// common-files directory, appended to and never shortened.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace platform {
class TextFile;
}

namespace reporting {

// The common-files directory, the platform's separator (inserted even when
// the directory already ends in one) and the log's file name.
std::string TuneUpLogPath(const std::string& commonFilesDir);

// Opens the log for one run: created when missing, never truncated, held
// exclusively. Raises platform::FileException.
void OpenTuneUpLog(platform::TextFile& log, const std::string& path);

// The time-stamp text of a local time in the process's current locale:
// "Monday, Mar 04, 2024 @ 09:05 PM" in the C locale; empty when the
// formatting gives nothing or more than 127 characters.
std::string FormatLogTimeStamp(const std::tm& local);

// Where entries take the current local time from; false means no time.
// Tests install a fixed one; an empty function restores the system's.
using LocalTimeSource = std::function<bool(std::tm* out)>;
void SetLocalTimeSource(LocalTimeSource source);

// Appends one entry at the end of the log: the time-stamp line when asked,
// "----" with the message, and "    --" with each detail.
void WriteLogEntry(platform::TextFile& log, bool withTimeStamp, const std::string& message,
                   const std::vector<std::string>& details);

// One more "    --" detail line at the end of the log, for the entry the
// run wrote last.
void AppendLogDetail(platform::TextFile& log, const std::string& detail);

// A run's entry: the message is string stringId of the module's string
// table when stringId is not 0 (empty when the id is missing), else text
// (empty when null); details become the "    --" lines.
void AppendLogEntry(platform::TextFile& log, uint16_t stringId, const char* text, bool withTimeStamp,
                    const std::vector<std::string>& details);

}  // namespace reporting
