// cvdbrx run: the scheduled tune-up as the suite's scheduler runs it, on the
// host's own engine context, after checking that there is something to run on.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "platform/framework/json_text.h"
#include "tools/command.h"
#include "tools/installation_check.h"
#include "tools/interrupt_scope.h"
#include "tools/progress_display.h"
#include "tools/run_history.h"
#include "tools/run_status.h"
#include "tools/task_library.h"
#include "tools/tuneup_host.h"
#include "tools/tuneup_report.h"

namespace tool {
namespace {

bool g_resetUsersAlways = false;

int RunRun() {
  const InstallPlaces places = FindInstallPlaces();
  Needs needs;
  needs.commonFiles = needs.dataDir = needs.tablesOpen = true;
  needs.currYearDir = !places.currYearDir.empty();
  Problem problem = CheckInstallation(places, needs);
  if (!problem.ok()) return Error(problem.exitCode, "run: " + problem.message);
  const std::string started = UtcTimeStamp();
  RunStatusScope status(places.LogPath(), "DoTask", ClientTablePaths(places.dataDir).size());
  InterruptScope interrupt;
  RunOutcome outcome = RunScheduledTuneUp(DefaultTaskLibraryPath(), g_resetUsersAlways);
  const int code = OutcomeExitCode(outcome);
  Json j = OutcomeJson(outcome);
  AddInterruptedJson(outcome.activity, &j);
  RecordRun(places.LogPath(), started, "DoTask", "run", j);
  if (!outcome.ran || outcome.ended) std::fprintf(stderr, "cvdbrx: run: %s\n", outcome.error.c_str());
  PrintNotices(outcome.activity, "run");
  ProgressResult(code, outcome.result);
  if (JsonOutput()) {
    PrintJson(j);
  } else {
    std::fputs(OutcomeText(outcome).c_str(), stdout);
    std::fputs(InterruptedText(outcome.activity).c_str(), stdout);
  }
  return code;
}

CommandRegistrar run({
    "run",
    "scheduler",
    "[--reset-users-always]",
    "run the scheduled Clientra Tune-up (DoTask) on the installation",
    "Checks first that the directory is an installation (the product file, "
    "the main settings file it names, the common-files, client data and "
    "current-year directories) and that the configured encryption key opens "
    "its tables; if not, says so and exits with 3 before the task library is "
    "called.\n\n"
    "Then brings up the host's own engine context with the key, hands it to "
    "DoTask(0) of the task library in a TASKRUNINFO, and prints the entry the "
    "run appended to the tune-up log and what became of everything: each "
    "client table's outcome (changed, unchanged, held, failed and why, not "
    "treated, log table, not in catalogue) with its counts before and after, each journal before "
    "and after and the rescue copies pending, the users file, the temporary "
    "files, the common table, and the elapsed time.\n\n"
    "Each table's and journal's outcome is what the task library reported "
    "of it, with the engine's message for a failure (see the exit codes). "
    "Exits 0 when done, 1 when the task's result is 1 (no table was "
    "updated; journals may have been), 5 when done but a table or journal "
    "was left untreated or failed, 4 when the task library ended the run on "
    "a failure (the log or a temporary file it could not open or delete, "
    "told as the run's \"failure\"; a run refused because another is "
    "running shows no after-state). Ctrl-C or "
    "SIGTERM stops the run after the table or journal it is on (a wait for "
    "a file another program holds is cut short): the log entry is written, "
    "\"interrupted: N of M tables done; run again to finish\" is printed and "
    "the exit code is 130 (143 for SIGTERM); a second signal ends it at once. "
    "Uncatalogued and log tables are left alone by design and do not count.",
    [](CLI::App& app) {
      app.add_flag("--reset-users-always", g_resetUsersAlways,
                   "reset the network users file even when tables failed");
    },
    RunRun,
});

}  // namespace
}  // namespace tool
