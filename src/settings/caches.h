// The process-wide answers the settings readers keep between calls. They
// start empty when the library loads and are never cleared, except by
// tests through ResetSettingsCaches.
#pragma once

#include <string>

namespace settings_detail {

struct SettingsCaches {
  std::string mainIniFileName;
  int edition = 0;
  bool settingsFilePathSet = false;
  std::string settingsFilePath;
  std::string commonFilesDir;
  std::string dataDepotDir;
  std::string currYearDir;
  bool networkFirstUse = true;
  bool networkInstall = false;
};

SettingsCaches& Caches();

}  // namespace settings_detail

// Tests only: forget every kept answer, as a fresh load would.
void ResetSettingsCaches();
