// cvdbrx run: the scheduled tune-up as the suite's scheduler runs it, on the
// host's own engine context, after checking that there is something to run on.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/framework/json_text.h"
#include "tools/command.h"
#include "tools/commands.h"
#include "tools/due_check.h"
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

// --if-due: whether the schedule says the run is due now; the decision is
// said (unless quietly not due) and *done set when nothing is to run.
int DecideWhetherDue(const InstallPlaces& places, const RunOptions& o, DueCheck* due, bool* done) {
  Needs needs;
  needs.commonFiles = true;  // the run history beside the log
  Problem problem = CheckInstallation(places, needs);
  if (!problem.ok()) return Error(problem.exitCode, "run: " + problem.message);
  *due = CheckDue(places, LocalNow());
  if (due->exitCode != kExitDone) return Error(due->exitCode, "run --if-due: " + due->error);
  *done = !due->due();
  if (!*done) return kExitDone;
  if (JsonOutput()) PrintJson(Json{{"ran", false}, {"schedule", DueJson(*due)}});
  else if (!o.quiet) std::printf("run: %s\n", DueText(*due).c_str());
  return kExitDone;
}

}  // namespace

int Run(const RunOptions& o) {
  const InstallPlaces places = FindInstallPlaces();
  DueCheck due;
  if (o.ifDue) {
    bool done = false;
    const int code = DecideWhetherDue(places, o, &due, &done);
    if (code != kExitDone || done) return code;
  }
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
  if (o.ifDue) j["schedule"] = DueJson(due);
  RecordRun(places.LogPath(), started, "DoTask", "run", j);
  if (!outcome.ran || outcome.ended) std::fprintf(stderr, "cvdbrx: run: %s\n", outcome.error.c_str());
  PrintNotices(outcome.activity, "run");
  ProgressResult(code, outcome.result);
  if (JsonOutput()) {
    PrintJson(j);
  } else {
    std::fputs((o.quiet ? QuietOutcomeText(outcome) : OutcomeText(outcome)).c_str(), stdout);
    std::fputs(InterruptedText(outcome.activity).c_str(), stdout);
    if (o.ifDue && !o.quiet && due.decision.next)
      std::printf("next due: %s (local time)\n", LocalTimeText(*due.decision.next).c_str());
  }
  return code;
}

}  // namespace tool
