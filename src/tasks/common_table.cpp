// The pack of the suite's common table at the end of a run.
#include "database/table_maintenance.h"
#include "platform/os/env.h"
#include "platform/os/path.h"
#include "platform/framework/resources.h"
#include "res/string_ids.h"
#include "settings/edition.h"
#include "settings/ini_entry.h"
#include "settings/local_paths.h"
#include "tasks/reindex_task.h"

namespace {

constexpr const char* kCommonTable = "eindb.dbf";

}  // namespace

void zDllReIndexClientra::PackCommonTable(ENGINE4* context) {
  zIniEntry entry(GetMainIniFileName(), res::kIdsUninstallInfoSection, res::kIdsCommonFilesKey,
                  platform::kNoStringId);
  entry.value = LocalDirectorySetting("[UninstallInfo] CommonFiles", entry.value);
  // Without a common-files directory there is no common table to pack; a
  // bare name would point at whatever directory the process runs in.
  if (entry.value.empty()) return;
  const std::string path = platform::WithTrailingSeparator(entry.value) + kCommonTable;
  if (context == nullptr || !platform::DefaultEnv()->FileExists(path)) return;
  database::PackTable(context, path, archiveSettings);
}
