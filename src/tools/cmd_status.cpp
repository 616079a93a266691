// cvdbrx status: whether a run is going on now on the installation and how
// far it is, from the status file the running program keeps.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/command.h"
#include "tools/commands.h"
#include "tools/installation_check.h"
#include "tools/run_status.h"
#include "tools/tuneup_host.h"

namespace tool {
namespace {

}  // namespace

int Status() {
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

}  // namespace tool
