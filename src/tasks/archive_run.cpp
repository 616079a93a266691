// The archive of removed records at the start of a run: its settings, and
// retention.
#include <ctime>

#include "database/table_archive.h"
#include "settings/install_config.h"
#include "tasks/reindex_task.h"

void zDllReIndexClientra::StartArchive(const std::vector<std::string>& directories) {
  archiveSettings = database::ArchiveSettingsFrom(LoadInstallConfig().archiveKeepDays, int64_t(std::time(nullptr)));
  for (const std::string& dir : directories) database::ExpireArchivesOf(dir, archiveSettings);
}
