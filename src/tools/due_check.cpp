#include "tools/due_check.h"

#include <exception>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/os/bstr.h"
#include "tools/run_history.h"
#include "tools/task_library.h"

namespace tool {
namespace {

Json TimeOrNull(const std::optional<LocalTime>& t) { return t ? Json(LocalTimeText(*t)) : Json(nullptr); }

}  // namespace

DueCheck CheckDue(const InstallPlaces& places, LocalTime now) {
  DueCheck c;
  std::string error;
  std::unique_ptr<TaskLibrary> lib = TaskLibrary::Open(DefaultTaskLibraryPath(), &error);
  if (!lib) {
    c.exitCode = kExitNotInstallation;
    c.error = error;
    return c;
  }
  TASKINFO record{};
  try {
    if (lib->GetTaskCount() < 1 || lib->GetTaskInfo(0, &record) != 0) {
      FreeTaskInfo(&record);
      c.exitCode = kExitLibraryRaised;
      c.error = "the task library could not describe its task";
      return c;
    }
    c.included = lib->IncludeThisTask(0) != 0;
  } catch (const std::exception& e) {
    FreeTaskInfo(&record);
    c.exitCode = kExitLibraryRaised;
    c.error = std::string("the task library raised: ") + e.what();
    return c;
  }
  c.dayToRun = platform::BstrToAnsi(record.DayToRun);
  c.hostText = platform::BstrToAnsi(record.HostText);
  FreeTaskInfo(&record);
  TaskSchedule schedule;
  if (!ParseTaskSchedule(c.dayToRun, c.hostText, &schedule, &error)) {
    c.exitCode = kExitNotInstallation;
    c.error = error;
    return c;
  }
  const std::string last = LastTuneUpStamp(ReadRunHistory(HistoryPath(places.LogPath())));
  if (!last.empty()) c.lastRun = LocalTimeOfUtcStamp(last);
  c.decision = DecideDue(schedule, c.lastRun, now);
  return c;
}

std::string DueText(const DueCheck& c) {
  std::string out = c.due() ? "due" : "not due";
  if (!c.included) out += ": the task asks not to be run (IncludeThisTask 0)";
  else if (!c.decision.next && !c.decision.dueSince) out += ": the schedule (DayToRun " + c.dayToRun + ") names no day";
  else if (c.due()) out += " since " + LocalTimeText(*c.decision.dueSince);
  out += "; last run " + (c.lastRun ? LocalTimeText(*c.lastRun) : std::string("none"));
  if (c.decision.next) out += "; next due " + LocalTimeText(*c.decision.next);
  return out + " (local time; DayToRun " + c.dayToRun + ", HostText " + c.hostText + ")";
}

Json DueJson(const DueCheck& c) {
  return Json{{"due", c.due()},       {"dayToRun", c.dayToRun},           {"hostText", c.hostText},
              {"included", c.included}, {"dueSince", TimeOrNull(c.decision.dueSince)},
              {"lastRun", TimeOrNull(c.lastRun)}, {"nextDue", TimeOrNull(c.decision.next)}};
}

}  // namespace tool
