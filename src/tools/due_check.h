// Whether the installation's tune-up is due now, as the suite's scheduler
// would find it: the schedule from the task record the library fills
// (GetTaskInfo of its task 0), the last run from the run history.
#pragma once

#include <optional>
#include <string>

#include "tools/command.h"
#include "tools/schedule_due.h"
#include "tools/tuneup_host.h"

namespace tool {

struct DueCheck {
  int exitCode = kExitDone;  // another when the schedule could not be read, with error
  std::string error;
  std::string dayToRun, hostText;  // as the task record gave them
  bool included = true;            // IncludeThisTask
  std::optional<LocalTime> lastRun;
  DueDecision decision;
  bool due() const { return exitCode == kExitDone && included && decision.due; }
};
DueCheck CheckDue(const InstallPlaces& places, LocalTime now);

// "not due: last run 2027-01-04 04:07; next due 2027-01-05 04:00 (local time)"
// and its JSON, {"due":..,"dayToRun":..,"hostText":..,"lastRun":..,"nextDue":..}.
std::string DueText(const DueCheck& check);
Json DueJson(const DueCheck& check);

}  // namespace tool
