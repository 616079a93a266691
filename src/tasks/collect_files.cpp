// The directory scan of a run: entries matching a pattern from the string
// table, log directories left out.
#include <vector>

#include "platform/os/env.h"
#include "platform/os/path.h"
#include "platform/framework/resources.h"
#include "res/string_ids.h"
#include "tasks/reindex_task.h"

int32_t zDllReIndexClientra::CollectFiles(const std::string& directory, uint16_t stringId) {
  platform::Env* env = platform::DefaultEnv();
  if (!env->DirectoryExists(directory)) return -1;

  const std::string dir = platform::WithTrailingSeparator(directory);
  const std::string pattern = platform::LoadString(stringId);
  // Anything under the suite's log directories is never a client table or
  // a temporary file of ours.
  const std::string logMarker = platform::ToLowerAscii(platform::LoadString(res::kIdsLogDirectoryMarker));

  std::vector<platform::DirEntry> entries;
  if (!env->ListDirectory(dir, &entries).ok()) return static_cast<int32_t>(tableFiles.size());
  for (const platform::DirEntry& entry : entries) {
    if (entry.name == "." || entry.name == "..") continue;
    // Directories are matched like files, as the platform's directory
    // search returns them.
    if (!platform::WildcardMatch(pattern, entry.name)) continue;
    const std::string full = dir + entry.name;
    if (!logMarker.empty() && platform::ToLowerAscii(full).find(logMarker) != std::string::npos) continue;
    tableFiles.push_back(full);
  }
  return static_cast<int32_t>(tableFiles.size());
}
