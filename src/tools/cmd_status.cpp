// cvdbrx status: whether a run is going on now on the installation and how
// far it is, from the status file the running program keeps.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/command.h"
#include "tools/installation_check.h"
#include "tools/run_status.h"
#include "tools/tuneup_host.h"

namespace tool {
namespace {

int RunStatusCommand() {
  const InstallPlaces places = FindInstallPlaces();
  Needs needs;
  needs.commonFiles = true;
  Problem problem = CheckInstallation(places, needs);
  if (!problem.ok()) return Error(problem.exitCode, "status: " + problem.message);
  const RunStatus status = ReadRunStatus(places.LogPath());
  if (JsonOutput()) {
    Json j = {{"running", status.running}, {"stale", status.stale}};
    if (!status.status.empty()) j["status"] = status.status;
    PrintJson(j);
  } else {
    std::fputs(RunStatusText(status).c_str(), stdout);
  }
  return kExitDone;
}

CommandRegistrar status({
    "status",
    "scheduler",
    "",
    "say whether a run is going on now and how far it is",
    "A run of this program (run, reindex, repair-journals, compact-journals) "
    "holds cvdbrx-run.lck beside the tune-up log and keeps "
    "cvdbrx-status.json there: the entry point, when it started, the table it "
    "works on (n of m) and the file it waits for. Prints that; when the lock "
    "is free no run is going on, and a status file left behind says that the "
    "last run ended without finishing (a crash or a kill).",
    nullptr,
    RunStatusCommand,
});

}  // namespace
}  // namespace tool
