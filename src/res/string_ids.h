// Ids of the task library's string table.
#pragma once

#include <cstdint>

namespace res {

enum StringId : uint16_t {
  // Schedule files, one per edition, and their keys.
  kIdsCorScheduleFile = 100,
  kIdsQueScheduleFile = 101,
  kIdsMirScheduleFile = 102,
  kIdsDayToRunKey = 103,
  kIdsNextRunKey = 104,
  kIdsLastRunKey = 105,
  kIdsStatusKey = 106,
  kIdsDoUpdateKey = 107,
  // Main settings file.
  kIdsUninstallInfoSection = 108,
  kIdsLogDirectoryMarker = 115,
  kIdsCommonFilesKey = 118,
  kIdsClientraDirKey = 120,
  // The main program's window.
  kIdsMainWindowClassFormat = 135,
  kIdsCorTitleFormat = 136,
  kIdsQueTitleFormat = 137,
  kIdsMirTitleFormat = 138,
  // Product file.
  kIdsProductFile = 149,
  kIdsSkuSection = 150,
  kIdsProductIdKey = 151,
  kIdsIniFileKey = 152,
  // The task's texts.
  kIdsTaskTitle = 201,
  kIdsTaskDescription = 202,
  kIdsDefaultDayToRun = 203,
  kIdsTaskKey = 204,
  kIdsHostNumber = 205,
  kIdsHostText = 206,
  // Tune-up log messages.
  kIdsUnableToScan = 207,
  kIdsNoFilesUpdated = 208,
  kIdsPartiallyUpdated = 210,
  kIdsReindexSuccessful = 212,
  // Directory scan patterns.
  kIdsTablePattern = 214,
  kIdsTempFilePattern = 215,
  // Save directory.
  kIdsPreferencesSection = 216,
  kIdsSaveDirectoryKey = 217,
  // Network users file.
  kIdsUsersLockFile = 218,
  kIdsUsersFile = 219,
  kIdsUnableToOpen = 221,
  kIdsTuneupLogFile = 222,
};

}  // namespace res
