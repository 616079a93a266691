// cvdbrx run: the scheduled tune-up as the suite's scheduler runs it, on the
// host's own engine context, after checking that there is something to run on.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/framework/json_text.h"
#include "tools/command.h"
#include "tools/commands.h"
#include "tools/installation_check.h"
#include "tools/interrupt_scope.h"
#include "tools/progress_display.h"
#include "tools/run_history.h"
#include "tools/run_status.h"
#include "tools/task_library.h"
#include "tools/tuneup_host.h"
#include "tools/tuneup_report.h"

namespace tool {

int Run(const RunOptions& o) {
  const InstallPlaces places = FindInstallPlaces();
  Needs needs;
  needs.commonFiles = needs.dataDir = needs.tablesOpen = true;
  needs.currYearDir = !places.currYearDir.empty();
  Problem problem = CheckInstallation(places, needs);
  if (!problem.ok()) return Error(problem.exitCode, "run: " + problem.message);
  const std::string started = UtcTimeStamp();
  RunStatusScope status(places.LogPath(), "DoTask", ClientTablePaths(places.dataDir).size());
  InterruptScope interrupt;
  RunOutcome outcome = RunScheduledTuneUp(DefaultTaskLibraryPath(), o.resetUsersAlways);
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

}  // namespace tool
