// cvdbrx history: the run history kept beside the tune-up log, the newest
// last.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "tools/command.h"
#include "tools/installation_check.h"
#include "tools/run_history.h"
#include "tools/tuneup_host.h"

namespace tool {
namespace {

size_t g_last = 10;

int RunHistory() {
  const InstallPlaces places = FindInstallPlaces();
  Needs needs;
  needs.commonFiles = true;
  Problem problem = CheckInstallation(places, needs);
  if (!problem.ok()) return Error(problem.exitCode, "history: " + problem.message);
  const std::string path = HistoryPath(places.LogPath());
  std::vector<Json> records = ReadRunHistory(path);
  const size_t from = records.size() > g_last ? records.size() - g_last : 0;
  if (JsonOutput()) {
    Json list = Json::array();
    for (size_t i = from; i < records.size(); ++i) list.push_back(records[i]);
    PrintJson({{"history", path}, {"total", records.size()}, {"records", list}});
    return kExitDone;
  }
  std::printf("history: %s (%zu runs kept)\n", path.c_str(), records.size());
  for (size_t i = from; i < records.size(); ++i) std::printf("  %s\n", HistoryLine(records[i]).c_str());
  return kExitDone;
}

CommandRegistrar history({
    "history",
    "scheduler",
    "[--last N]",
    "show the last runs of the tune-up and the direct entry points",
    "Reads cvdbrx-history.jsonl beside the tune-up log in the common-files "
    "directory: one JSON object a line, appended by every run, reindex, "
    "repair-journals and compact-journals of this program, at most 1,000 "
    "runs and 16 MiB kept. Prints one line a run (when it started, the entry point, its exit "
    "code and result, its tables and journals, the files it waited for, its "
    "time), the newest last; under --json the whole records "
    "(docs/operations.md describes them).",
    [](CLI::App& app) { app.add_option("--last", g_last, "how many runs to show (default 10)")->check(CLI::PositiveNumber); },
    RunHistory,
});

}  // namespace
}  // namespace tool
