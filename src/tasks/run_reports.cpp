// The task's log entry and usage report, forwarded to the reporting layer
// with the task's time-stamp switch, failure list and counters.
#include "reporting/tuneup_log.h"
#include "reporting/usage_report.h"
#include "tasks/reindex_task.h"

void zDllReIndexClientra::AppendLogEntry(platform::TextFile& log, uint16_t stringId, const char* text,
                                         bool withFailures) {
  reporting::AppendLogEntry(log, stringId, text, timeStamp != 0,
                            withFailures ? failureList : std::vector<std::string>());
}

void zDllReIndexClientra::SendUsageReport() { reporting::SendUsageReport(clientraSize, recordsImpacted); }
