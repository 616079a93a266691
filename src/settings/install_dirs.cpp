#include "settings/install_dirs.h"

#include "platform/framework/app.h"
#include "platform/os/env.h"
#include "platform/os/path.h"
#include "platform/os/profile.h"
#include "settings/caches.h"
#include "settings/library_module.h"
#include "settings/local_paths.h"

using settings_detail::Caches;

namespace {

// The direct readers' buffers hold 260 characters, one of them the NUL.
constexpr uint32_t kReaderBufferSize = 260;

constexpr const char* kUninstallInfoSection = "UninstallInfo";
constexpr const char* kCommonFilesKey = "CommonFiles";
constexpr const char* kNetworkingSection = "Networking";
constexpr const char* kDataDepotKey = "DataDepot";
constexpr const char* kWorkStationNameKey = "WorkStationName";
constexpr const char* kAnotherUserDefault = "Another User";
constexpr const char* kGlobalOptionsSection = "GlobalOptions";
constexpr const char* kCurrYearDirectoryKey = "CurrYearDirectory";

std::string ReadSetting(const char* section, const char* key, const char* defaultValue) {
  return platform::ReadProfileString(GetSettingsFilePath(), section, key, defaultValue, kReaderBufferSize);
}

std::string CachedDirectory(std::string& cache, const char* section, const char* key) {
  if (cache.empty()) {
    const std::string setting = std::string("[") + section + "] " + key;
    cache = platform::WithTrailingSeparator(LocalDirectorySetting(setting.c_str(), ReadSetting(section, key, "")));
  }
  return cache;
}

}  // namespace

std::string GetSettingsFilePath() {
  auto& c = Caches();
  if (!c.settingsFilePathSet) {
    platform::Application* app = platform::CurrentApp();
    std::string name = app ? app->profileName : std::string();
    std::string dir = LibraryDirectory();
    std::string path = dir.empty() ? name : dir + name;
    c.settingsFilePath = platform::DefaultEnv()->FileExists(path) ? path : name;
    c.settingsFilePathSet = true;
  }
  return c.settingsFilePath;
}

std::string GetCommonFilesDir() {
  return CachedDirectory(Caches().commonFilesDir, kUninstallInfoSection, kCommonFilesKey);
}

std::string GetDataDepotDir() {
  return CachedDirectory(Caches().dataDepotDir, kNetworkingSection, kDataDepotKey);
}

std::string GetCurrYearDir() {
  return CachedDirectory(Caches().currYearDir, kGlobalOptionsSection, kCurrYearDirectoryKey);
}

bool IsNetworkInstall() {
  auto& c = Caches();
  if (c.networkFirstUse) {
    c.networkInstall = !ReadSetting(kNetworkingSection, kDataDepotKey, "").empty();
    c.networkFirstUse = false;
  }
  return c.networkInstall;
}

std::string GetWorkStationName() {
  if (!IsNetworkInstall()) return std::string();
  return ReadSetting(kNetworkingSection, kWorkStationNameKey, kAnotherUserDefault);
}

std::string ResolveDataDepotPath(const std::string& path) {
  std::string result = path;
  if (!IsNetworkInstall() || path.empty() || path[0] != '.') return result;
  size_t dots = result.find_first_not_of('.');
  result.erase(0, dots == std::string::npos ? result.size() : dots);
  std::string depot = GetDataDepotDir();
  while (!depot.empty() && platform::IsPathSeparator(depot.back())) depot.pop_back();
  return depot + result;
}
