// cvdbrx repair-journals and compact-journals: the task library's direct
// journal entry points, as the suite calls them outside the scheduler.
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/framework/exceptions.h"
#include "tools/command.h"
#include "tools/installation_check.h"
#include "tools/interrupt_scope.h"
#include "tools/progress_display.h"
#include "tools/run_history.h"
#include "tools/run_status.h"
#include "tools/task_library.h"
#include "tools/tuneup_report.h"

namespace tool {
namespace {

int RunExport(const char* name, const char* entryPoint, cvdbrx_exports::DirectRunFn TaskLibrary::*fn) {
  const InstallPlaces places = FindInstallPlaces();
  Needs needs;
  needs.currYearDir = true;
  Problem problem = CheckInstallation(places, needs);
  if (!problem.ok()) return Error(problem.exitCode, std::string(name) + ": " + problem.message);
  const std::string started = UtcTimeStamp();
  // The history and the status sit beside the tune-up log: none without
  // a common-files directory.
  std::unique_ptr<RunStatusScope> status;
  if (!places.commonFilesDir.empty()) status = std::make_unique<RunStatusScope>(places.LogPath(), entryPoint, 0);
  InterruptScope interrupt;
  JournalRunOutcome outcome = RunJournalExport(places, fn);
  Json j = JournalRunJson(name, outcome);
  AddInterruptedJson(outcome.activity, &j);
  if (!places.commonFilesDir.empty()) RecordRun(places.LogPath(), started, entryPoint, name, j);
  if (!outcome.error.empty() && !outcome.ran)
    return Error(outcome.exitCode, std::string(name) + ": " + outcome.error);
  ProgressResult(outcome.exitCode, 0);
  if (JsonOutput()) {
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
    "stretches before and after, and the rescue copies left pending. Exits 5 "
    "when a journal was held by another program through every wait or left "
    "as it was (each named with its reason), or a rescue copy is pending.",
    nullptr,
    [] { return RunExport("repair-journals", "RepairJournals", &TaskLibrary::RepairJournals); },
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
    "before and after. Exits 5 when a journal was held or left as it was "
    "(for instance its rescue copy could not be saved on a full disk), each "
    "named with its reason.",
    nullptr,
    [] { return RunExport("compact-journals", "CompactJournals", &TaskLibrary::CompactJournals); },
});

}  // namespace
}  // namespace tool
