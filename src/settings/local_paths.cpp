#include "settings/local_paths.h"

#include <algorithm>

#include "platform/framework/exceptions.h"
#include "platform/framework/resources.h"
#include "platform/os/private_file.h"
#include "res/string_ids.h"
#include "settings/edition.h"
#include "settings/ini_entry.h"
#include "settings/install_dirs.h"
#include "settings/install_config.h"
#include "settings/path_mapping.h"

std::string LocalDirectorySetting(const char* setting, const std::string& value) {
  // Windows opens what the suite wrote as it is.
  if (!settings::PathMappingApplies() || !settings::IsWindowsStylePath(value)) return value;
  // Read as the rest of the file is: a refused file maps nothing.
  std::string text;
  platform::ReadPrivateFile(InstallConfigPath(), &text);
  const settings::PathMappings mappings = settings::ParsePathMappings(text);
  std::fill(text.begin(), text.end(), '\0');
  const settings::MappedPath m = settings::MapSettingPath(mappings, setting, value, settings::NamesOnDisk());
  if (!m.error.empty()) throw platform::InvalidArgException(m.error);
  return m.path;
}

void CheckDirectorySettings() {
  if (!settings::PathMappingApplies()) return;
  zIniEntry entry(GetMainIniFileName(), res::kIdsUninstallInfoSection, res::kIdsCommonFilesKey, platform::kNoStringId);
  LocalDirectorySetting("[UninstallInfo] CommonFiles", entry.value);
  entry.Read(res::kIdsClientraDirKey, platform::kNoStringId);
  LocalDirectorySetting("[UninstallInfo] ClientraDir", entry.value);
  zIniEntry save(GetMainIniFileName(), res::kIdsPreferencesSection, res::kIdsSaveDirectoryKey, platform::kNoStringId);
  LocalDirectorySetting("[Preferences] SaveDirectory", save.value);
  GetCurrYearDir();
  GetDataDepotDir();
}
