// cvdbrx history: the run history kept beside the tune-up log, the newest
// last.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/command.h"
#include "tools/commands.h"
#include "tools/installation_check.h"
#include "tools/run_history.h"
#include "tools/tuneup_host.h"

namespace tool {

int History(const HistoryOptions& o) {
  const InstallPlaces places = FindInstallPlaces();
  Needs needs;
  // The history lies beside the log in the common-files directory, so nothing else of the
  // installation has to be in place to read it.
  needs.commonFiles = true;
  Problem problem = CheckInstallation(places, needs);
  if (!problem.ok()) return Error(problem.exitCode, "history: " + problem.message);
  const std::string path = HistoryPath(places.LogPath());
  std::vector<Json> records = ReadRunHistory(path);
  // Sizes are compared before subtracting because an unsigned difference would wrap round. With 12
  // records and last 5, listing starts at index 7; with 3 records it starts at 0.
  const size_t from = records.size() > o.last ? records.size() - o.last : 0;
  if (JsonOutput()) {
    Json list = Json::array();
    for (size_t i = from; i < records.size(); ++i) list.push_back(records[i]);
    // The total counts what the file keeps, not what is listed, so a reader can tell that older
    // runs were left out.
    PrintJson({{"history", path}, {"total", records.size()}, {"records", list}});
    return kExitDone;
  }
  std::printf("history: %s (%zu runs kept)\n", path.c_str(), records.size());
  for (size_t i = from; i < records.size(); ++i) std::printf("  %s\n", HistoryLine(records[i]).c_str());
  return kExitDone;
}

}  // namespace tool
