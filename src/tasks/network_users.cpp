// The reset of the network users file: "0" and nobody holding the lock.
#include "platform/os/env.h"
#include "platform/framework/exceptions.h"
#include "platform/os/path.h"
#include "platform/framework/resources.h"
#include "platform/framework/text_file.h"
#include "res/string_ids.h"
#include "settings/edition.h"
#include "settings/ini_entry.h"
#include "settings/local_paths.h"
#include "tasks/reindex_task.h"

void zDllReIndexClientra::ResetNetworkUsers() {
  zIniEntry entry(GetMainIniFileName(), res::kIdsUninstallInfoSection, res::kIdsCommonFilesKey,
                  platform::kNoStringId);
  entry.value = LocalDirectorySetting("[UninstallInfo] CommonFiles", entry.value);
  if (entry.value.empty()) return;
  const std::string usersFile = entry.value + platform::kPathSeparator + platform::LoadString(res::kIdsUsersFile);
  const std::string lockFile = entry.value + platform::kPathSeparator + platform::LoadString(res::kIdsUsersLockFile);

  // Truncated or created, shared with the workstations that read it.
  platform::TextFile users;
  if (users.Open(usersFile, platform::TextFile::modeCreate | platform::TextFile::modeWrite)) {
    try {
      users.WriteString("0\n");
      users.Flush();
      users.Close();
    } catch (const platform::Exception&) {
      users.Abort();
    }
  }

  platform::Env* env = platform::DefaultEnv();
  if (env->FileExists(lockFile)) env->RemoveFile(lockFile);
}
