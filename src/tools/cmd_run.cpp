// cvdbrx run: the scheduled tune-up as the suite's scheduler runs it, on the
// host's own engine context, after checking that there is something to run on.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "platform/framework/json_text.h"
#include "tools/command.h"
#include "tools/installation_check.h"
#include "tools/progress_display.h"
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
  RunOutcome outcome = RunScheduledTuneUp(DefaultTaskLibraryPath(), g_resetUsersAlways);
  const int code = OutcomeExitCode(outcome);
  if (!outcome.ran || outcome.ended) std::fprintf(stderr, "cvdbrx: run: %s\n", outcome.error.c_str());
  ProgressResult(code, outcome.result);
  if (JsonOutput()) {
    PrintJson(OutcomeJson(outcome));
  } else {
    std::fputs(OutcomeText(outcome).c_str(), stdout);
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
    "client table's outcome (changed, unchanged, failed and why, log table, "
    "not in catalogue) with its counts before and after, each journal before "
    "and after and the rescue copies pending, the users file, the temporary "
    "files, the common table, and the elapsed time.\n\n"
    "Exits 0 when done, 1 when the task's result is 1 (no table was worked "
    "on), 5 when done but tables failed or journals were skipped, 4 when the "
    "task library ended the run on a failure (the log or a temporary file "
    "it could not open or delete, told as the run's \"failure\"). Uncatalogued and log tables are left alone by "
    "design and do not count as skipped.",
    [](CLI::App& app) {
      app.add_flag("--reset-users-always", g_resetUsersAlways,
                   "reset the network users file even when tables failed");
    },
    RunRun,
});

}  // namespace
}  // namespace tool
