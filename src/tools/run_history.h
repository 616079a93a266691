// The run history: one JSON object a line in cvdbrx-history.jsonl beside
// the tune-up log, appended after each run the host program makes (run,
// reindex, repair-journals, compact-journals), the last kHistoryKeep kept.
// docs/operations.md describes the record.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/command.h"

namespace tool {

// The bound: records and bytes, whichever is reached first; the oldest go,
// a tenth more than needed, so that the file is not rewritten every run.
inline constexpr size_t kHistoryKeep = 1000;
inline constexpr size_t kHistoryMaxBytes = size_t(16) << 20;

// The history file of the installation whose tune-up log is logPath.
std::string HistoryPath(const std::string& logPath);

// "2027-01-04T11:58:29.979Z": now, in UTC.
std::string UtcTimeStamp();

// Appends the run's record: the command's own report with "time" (when the
// run started), "entryPoint" (the export called) and "command" in front.
// Keeps at most `keep` records and maxBytes; a line cut off by a crash is
// dropped.
// False, with *error, when the file could not be written; the run's result
// is not changed by it.
bool AppendRunHistory(const std::string& historyPath, const std::string& time, const std::string& entryPoint,
                      const std::string& command, const Json& report, std::string* error,
                      size_t keep = kHistoryKeep, size_t maxBytes = kHistoryMaxBytes);

// AppendRunHistory for the installation whose tune-up log is logPath; a
// failure is said on standard error ("cvdbrx: history: ...") and no more.
void RecordRun(const std::string& logPath, const std::string& time, const std::string& entryPoint,
               const std::string& command, const Json& report);

// Every whole record of the file, oldest first (none when it is missing).
// Lines that are not JSON objects are passed over.
std::vector<Json> ReadRunHistory(const std::string& historyPath);

// When the last tune-up that counts began (its "time"): the newest run of
// DoTask that was neither refused (another was running) nor interrupted;
// empty when there is none.
std::string LastTuneUpStamp(const std::vector<Json>& history);

// One line of `cvdbrx history`: time, entry point, result, tables, waits.
std::string HistoryLine(const Json& record);

}  // namespace tool
