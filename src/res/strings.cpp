#include "res/strings.h"

namespace res {

const platform::StringTable& LibraryStrings() {
  static const platform::StringTable table{
      {kIdsCorScheduleFile, "CorTskSch18.ini"},
      {kIdsQueScheduleFile, "QueTskSch18.ini"},
      {kIdsMirScheduleFile, "MirTskSch18.ini"},
      {kIdsDayToRunKey, "DayToRun"},
      {kIdsNextRunKey, "NextRun"},
      {kIdsLastRunKey, "LastRun"},
      {kIdsStatusKey, "Status"},
      {kIdsDoUpdateKey, "DoUpdate"},
      {kIdsUninstallInfoSection, "UninstallInfo"},
      {kIdsLogDirectoryMarker, "CVLOG"},
      {kIdsCommonFilesKey, "CommonFiles"},
      {kIdsClientraDirKey, "ClientraDir"},
      {kIdsMainWindowClassFormat, "QORTFRM%02d"},
      {kIdsCorTitleFormat, "corvantis - %04d"},
      {kIdsQueTitleFormat, "corvantis quessa edition - %04d"},
      {kIdsMirTitleFormat, "corvantis mirel edition - %04d"},
      {kIdsProductFile, "corprd18.ini"},
      {kIdsSkuSection, "SKU"},
      {kIdsProductIdKey, "ID"},
      {kIdsIniFileKey, "INIFile"},
      {kIdsTaskTitle, "Perform Clientra Tune-up"},
      {kIdsTaskDescription, "Optimizes the Clientra files for maximum performance"},
      {kIdsDefaultDayToRun, "0,1,1,1,1,1,0"},
      {kIdsTaskKey, "IndexDatabase"},
      {kIdsHostNumber, "30"},
      {kIdsHostText, "04"},
      {kIdsUnableToScan, "Unable to Scan the Common Directory"},
      {kIdsNoFilesUpdated, "No Clientra Files Updated--%s is running"},
      {kIdsPartiallyUpdated, "Clientra files partially updated"},
      {kIdsReindexSuccessful, "Clientra reindex successful!"},
      {kIdsTablePattern, "*.DBF"},
      {kIdsTempFilePattern, "~$*.*"},
      {kIdsPreferencesSection, "Preferences"},
      {kIdsSaveDirectoryKey, "SaveDirectory"},
      {kIdsUsersLockFile, "~users.lck"},
      {kIdsUsersFile, "users.net"},
      {kIdsUnableToOpen, "Unable to open "},
      {kIdsTuneupLogFile, "CLTUNEUP.TXT"},
  };
  return table;
}

}  // namespace res
