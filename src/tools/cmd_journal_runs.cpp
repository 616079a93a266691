// cvdbrx repair-journals and compact-journals: the task library's direct
// journal entry points, as the suite calls them outside the scheduler.
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/framework/exceptions.h"
#include "tools/command.h"
#include "tools/commands.h"
#include "tools/installation_check.h"
#include "tools/interrupt_scope.h"
#include "tools/progress_display.h"
#include "tools/run_history.h"
#include "tools/run_status.h"
#include "tools/task_library.h"
#include "tools/tuneup_report.h"

namespace tool {
namespace {

// Shared body of both commands. The name is the command word used in messages and the JSON,
// entryPoint is the export's name for the status and the history, and fn is the member that
// RunJournalExport is given to run.
int RunExport(const char* name, const char* entryPoint, cvdbrx_exports::DirectRunFn TaskLibrary::*fn) {
  const InstallPlaces places = FindInstallPlaces();
  Needs needs;
  // Only the current year's directory is demanded, so commonFilesDir may still be empty here; that
  // is why the status and the history are each guarded below.
  needs.currYearDir = true;
  Problem problem = CheckInstallation(places, needs);
  if (!problem.ok()) return Error(problem.exitCode, std::string(name) + ": " + problem.message);
  const std::string started = UtcTimeStamp();
  // The history and the status sit beside the tune-up log: none without
  // a common-files directory.
  std::unique_ptr<RunStatusScope> status;
  // Held by pointer because it may be left out altogether. When made, it lives until the function
  // returns, and so covers the run and its report.
  if (!places.commonFilesDir.empty()) status = std::make_unique<RunStatusScope>(places.LogPath(), entryPoint, 0);
  // Must exist before the run starts, so that an interruption during it is caught by this scope.
  InterruptScope interrupt;
  JournalRunOutcome outcome = RunJournalExport(places, fn);
  Json j = JournalRunJson(name, outcome);
  AddInterruptedJson(outcome.activity, &j);
  // Recorded ahead of the error return below, so a run that failed to start is kept in the history
  // as well.
  if (!places.commonFilesDir.empty()) RecordRun(places.LogPath(), started, entryPoint, name, j);
  // An error without a run leaves nothing to report, so it is the whole answer. An error from a
  // run that did take place is printed to stderr further down, after the report.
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

}  // namespace

int RepairJournals() { return RunExport("repair-journals", "RepairJournals", &TaskLibrary::RepairJournals); }
int CompactJournals() { return RunExport("compact-journals", "CompactJournals", &TaskLibrary::CompactJournals); }

}  // namespace tool
