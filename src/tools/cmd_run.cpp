// cvdbrx run: the scheduled tune-up as the suite's scheduler runs it, on the
// host's own engine context.
#include <cstdio>
#include <string>

#include "platform/framework/json_text.h"
#include "tools/command.h"
#include "tools/task_library.h"
#include "tools/tuneup_host.h"
#include "tools/tuneup_report.h"

namespace tool {
namespace {

int RunRun(const Args& args) {
  bool json = false, resetUsersAlways = false;
  for (const std::string& a : args) {
    if (a == "--json") {
      json = true;
    } else if (a == "--reset-users-always") {
      resetUsersAlways = true;
    } else {
      return UsageError("run: unexpected argument '" + a + "' (see cvdbrx run --help)");
    }
  }
  RunOutcome outcome = RunScheduledTuneUp(DefaultTaskLibraryPath(), resetUsersAlways);
  if (!outcome.ran) std::fprintf(stderr, "cvdbrx run: %s\n", outcome.error.c_str());
  std::fputs((json ? OutcomeJson(outcome) : OutcomeText(outcome)).c_str(), stdout);
  if (!outcome.ran) return 1;
  return outcome.result == 0 ? 0 : 1;
}

CommandRegistrar run({
    "run",
    "run the scheduled Clientra Tune-up (DoTask) on the installation",
    "usage: cvdbrx [--install-dir DIR] run [--reset-users-always] [--json]\n\n"
    "Brings up the host's own engine context with the configured encryption key,\n"
    "hands it to DoTask(0) of the task library in a TASKRUNINFO, then prints the\n"
    "entry the run appended to the tune-up log and what changed: record and\n"
    "deleted counts and index tags of every client table, size and entries of\n"
    "every journal, before and after. Exits with the task's result: 0 when at\n"
    "least one table was worked on, 1 otherwise (also when the run raised).\n\n"
    "  --reset-users-always   reset the network users file even when tables failed\n"
    "  --json                 print {\"result\":..,\"logEntry\":[..],\"tables\":[{\"path\":..,\n"
    "                         \"before\":{..},\"after\":{..}}],\"journals\":{..}}\n",
    RunRun,
});

}  // namespace
}  // namespace tool
