// cvdbrx repair-journals and compact-journals: the task library's direct
// journal entry points, as the suite calls them outside the scheduler.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/framework/exceptions.h"
#include "tools/command.h"
#include "tools/installation_check.h"
#include "tools/progress_display.h"
#include "tools/interrupt_scope.h"
#include "tools/task_library.h"
#include "tools/tuneup_report.h"

namespace tool {
namespace {

int RunExport(const char* name, cvdbrx_exports::DirectRunFn TaskLibrary::*fn) {
  const InstallPlaces places = FindInstallPlaces();
  Needs needs;
  needs.currYearDir = true;
  Problem problem = CheckInstallation(places, needs);
  if (!problem.ok()) return Error(problem.exitCode, std::string(name) + ": " + problem.message);
  InterruptScope interrupt;
  JournalRunOutcome outcome = RunJournalExport(places, fn);
  if (!outcome.error.empty() && !outcome.ran)
    return Error(outcome.exitCode, std::string(name) + ": " + outcome.error);
  ProgressResult(outcome.exitCode, 0);
  if (JsonOutput()) {
    Json j = JournalRunJson(name, outcome);
    AddInterruptedJson(outcome.activity, &j);
    PrintJson(j);
  } else {
    std::fputs(JournalRunText(outcome).c_str(), stdout);
    std::fputs(InterruptedText(outcome.activity).c_str(), stdout);
    if (!outcome.error.empty()) std::fprintf(stderr, "cvdbrx: %s: %s\n", name, outcome.error.c_str());
  }
  return outcome.exitCode;
}

CommandRegistrar repairCommand({
    "repair-journals",
    "direct entry points",
    "",
    "merge records that journals carry under two keys (RepairJournals)",
    "Checks that the directory is an installation with a current-year "
    "directory, then calls the task library's RepairJournals: every journal "
    "under the current-year directory is repaired, and compacted when larger "
    "than 204,800 bytes. Prints each journal's size, entries and damaged "
    "stretches before and after, and the rescue copies left pending.",
    nullptr,
    [] { return RunExport("repair-journals", &TaskLibrary::RepairJournals); },
});

CommandRegistrar compactCommand({
    "compact-journals",
    "direct entry points",
    "",
    "drop superseded entries from large journals (CompactJournals)",
    "Checks that the directory is an installation with a current-year "
    "directory, then calls the task library's CompactJournals: journals "
    "without an update counter, and every journal larger than 204,800 bytes, "
    "under the current-year directory are compacted. Prints each journal "
    "before and after.",
    nullptr,
    [] { return RunExport("compact-journals", &TaskLibrary::CompactJournals); },
});

}  // namespace
}  // namespace tool
