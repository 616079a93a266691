// The task's log entry and usage report, forwarded to the reporting layer
// with the task's time-stamp switch, failure list and counters.
#include "reporting/tuneup_log.h"
#include "reporting/usage_report.h"
#include "tasks/reindex_task.h"

void zDllReIndexClientra::AppendLogEntry(platform::TextFile& log, uint16_t stringId, const char* text,
                                         bool withFailures) {
  std::vector<std::string> details;
  if (withFailures) details = failureList;
  // What the journal run could not do is told whatever the tables did.
  details.insert(details.end(), journalNotices.begin(), journalNotices.end());
  details.insert(details.end(), runNotices.begin(), runNotices.end());
  reporting::AppendLogEntry(log, stringId, text, timeStamp != 0, details);
}

void zDllReIndexClientra::SendUsageReport() { reporting::SendUsageReport(clientraSize, recordsImpacted); }
