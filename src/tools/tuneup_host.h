// The host side of one scheduled tune-up, shared by `run` and `demo`: the
// installation's places read from its settings files, a snapshot of its
// tables and journals gathered through the engine and the journal format,
// the host's own engine context, and DoTask through the loaded library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/run_activity.h"
#include "tools/task_library.h"

namespace tool {

// The installation as the host finds it: the product file beside the host
// program names the main settings file, which names the directories.
struct InstallPlaces {
  std::string hostDir;         // ends in '/'
  std::string libraryDir;      // ends in '/'
  std::string productFile;     // as found (any letter case); empty when missing
  std::string edition;         // [SKU] ID of the product file
  std::string mainSettingsFile;
  std::string commonFilesDir;  // as stored; empty when none
  std::string dataDir;
  std::string currYearDir;
  std::string saveDir;
  std::string dataDepot;       // [Networking] DataDepot; empty on a stand-alone installation
  // The directories above are local paths: a value the suite wrote on
  // Windows goes through cvdbrx.conf's [Paths] (settings/path_mapping.h),
  // and one that cannot is left empty here, with the reason below.
  struct DirectorySetting {
    std::string entry;     // "[UninstallInfo] CommonFiles"
    std::string written;   // as the main settings file has it
    std::string local;     // the path used
    std::string mappedBy;  // the [Paths] prefix that applied; empty when none
    std::string error;     // why the value gives no local path
  };
  std::vector<DirectorySetting> directorySettings;
  std::vector<std::string> mappingProblems;  // [Paths] entries that cannot be used
  std::string LogPath() const;  // the tune-up log in the common-files directory
  // A journal path as the library places it: one beginning with '.' lies
  // under the data depot of a network installation.
  std::string PlaceJournal(const std::string& path) const;
};
InstallPlaces FindInstallPlaces();

// The engine's key as the library reads it: the variable wins over
// [Engine] EncryptionKey of cvdbrx.conf in the library's directory (none
// from a refused file, tools/config_file.h).
std::string ConfiguredEncryptionKey(const InstallPlaces& places);

struct TableState {
  int code = 0;  // 0, or why the table could not be read
  uint32_t records = 0;
  uint32_t deleted = 0;
  uint32_t headerCount = 0;
  uint32_t fileRecords = 0;  // what the file's length holds
  uint32_t damagedRecords = 0;      // deletion flag neither ' ' nor '*'
  uint32_t firstDamagedRecord = 0;  // 0: none
  std::vector<std::string> tags;
  // The header flags a production index and no index file is there (a run
  // killed between removing the old index and building the new one).
  bool indexMissing = false;
};

// What is said of a table with a damaged record, wherever it is met:
// "record N damaged: a tune-up leaves this table alone".
std::string DamagedRecordText(uint32_t recno);

struct JournalState {
  bool present = false;
  bool readable = true;     // false: present, but its content could not be read
  std::string unreadable;   // why not ("held by another program")
  uint64_t bytes = 0;
  uint32_t entries = 0;
  uint32_t skipped = 0;  // stretches that form no entry
  bool hasCounter = false;
  uint32_t counter = 0;  // the update counter in front, when there is one
};

struct Snapshot {
  std::vector<std::string> tablePaths;  // the data directory's *.DBF, sorted
  std::vector<TableState> tables;
  // every *.jn1 under the current-year directory as the library places it, sorted
  std::vector<std::string> journalPaths;
  std::vector<JournalState> journals;
  std::vector<std::string> rescueCopies;  // *.jn1.rescue under the current-year directory
  std::string usersFile;                  // users.net of the common files, as it reads
  bool usersLock = false;                 // ~users.lck is there
  uint32_t tempFiles = 0;                 // "~$*" in the common-files and save directories
  TableState commonTable;                 // eindb.dbf of the common files
  // The archive of removed records beside the client tables and the common
  // table (database/table_archive.h).
  struct Archive {
    uint32_t files = 0;
    uint64_t records = 0;
    uint64_t bytes = 0;
  } archive;
};
Snapshot TakeSnapshot(const InstallPlaces& places, const std::string& key);
// State of a path in a snapshot; an absent table reads code -60, an absent
// journal present = false.
TableState TableIn(const Snapshot& s, const std::string& path);
JournalState JournalIn(const Snapshot& s, const std::string& path);

struct RunOutcome {
  InstallPlaces places;
  bool ran = false;           // DoTask returned
  bool raised = false;        // the library raised out of DoTask (a library of before it caught at its edge)
  bool refused = false;       // another tune-up was running: this one did nothing to report
  bool ended = false;         // DoTask returned, telling of a failure that ended the run early
  int32_t result = 1;
  std::string error;          // what stopped the run (load failure, exception, the failure it told of)
  double seconds = 0;         // elapsed time of the library's call
  std::vector<std::string> logEntry;  // lines the run appended to the log
  RunActivity activity;               // what the library told of while it ran
  Snapshot before, after;
};

// Brings up the host's engine context with the key, runs task 0 of the
// library at libraryPath with the flag, and gathers before and after.
RunOutcome RunScheduledTuneUp(const std::string& libraryPath, bool resetUsersAlways);

// One direct journal entry point, with every journal before and after.
struct JournalRunOutcome {
  InstallPlaces places;
  bool ran = false;
  int exitCode = 0;
  std::string error;
  double seconds = 0;
  RunActivity activity;
  Snapshot before, after;
};
JournalRunOutcome RunJournalExport(const InstallPlaces& places, cvdbrx_exports::DirectRunFn TaskLibrary::*fn);


}  // namespace tool
