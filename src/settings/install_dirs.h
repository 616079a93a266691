// The installation's directories and identifiers, each read from one key of
// the main settings file beside this library. Directories come back empty
// or ending in the separator. Kept answers are described per reader.
//
// Thread safety: the kept answers live in the settings caches (caches.h):
// the library's one run thread.
#pragma once

#include <string>

// The main settings file as these readers use it: the library's directory
// plus the application's settings file name when that file exists, else the
// bare name. Fixed at the first call.
std::string GetSettingsFilePath();

// "UninstallInfo"/"CommonFiles", "Networking"/"DataDepot",
// "GlobalOptions"/"CurrYearDirectory". Kept once non-empty; an empty
// answer is read again on the next call. Values are cut to 259 characters.
// A value written on Windows is mapped to its local directory
// (settings/local_paths.h), which raises when it cannot be.
std::string GetCommonFilesDir();
std::string GetDataDepotDir();
std::string GetCurrYearDir();

// Whether "DataDepot" was set at the first call; fixed from then on.
bool IsNetworkInstall();

// "Networking"/"WorkStationName" (default "Another User") on a network
// installation; empty on a stand-alone one. Not kept.
std::string GetWorkStationName();

// A path beginning with '.' placed under the data depot of a network
// installation (leading dots dropped, joined without a separator); any
// other path, or any path on a stand-alone installation, unchanged.
std::string ResolveDataDepotPath(const std::string& path);
