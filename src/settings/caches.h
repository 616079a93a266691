// The process-wide answers the settings readers keep between calls. They
// start empty when the library loads and are never cleared, except by
// tests through ResetSettingsCaches.
//
// Thread safety: none of their own: the caches are plain process-wide
// values, so the readers that fill them are called by one thread at a time
// (the one that runs the library's exports), and ResetSettingsCaches only
// while none is. Ownership: the process has the one set, made at first use.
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
