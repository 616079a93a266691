// The Clientra Tune-up: the library's one task and the work object of every
// run. The runs (DoTask, RunReindex), the engine binding, CollectFiles,
// PackCommonTable, DeleteTempFiles and ResetNetworkUsers are the task's own;
// the table, journal and reporting operations forward in one line each to
// the interfaces of their layers (database/table_maintenance.h,
// journal/journal_runs.h, reporting/tuneup_log.h, reporting/usage_report.h)
// with the task's state as explicit arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/engine_context.h"
#include "database/table_archive.h"
#include "tasks/generic_task.h"

namespace platform {
class TextFile;
}

class zDllReIndexClientra : public zDllGenericTask {
 public:
  zDllReIndexClientra();
  ~zDllReIndexClientra() override;

  int32_t GetTaskInfo(TASKINFO* record) override;
  int32_t DoTask(TASKRUNINFO* info) override;

  // Engine context of a run.
  void BindEngineContext(ENGINE4* context);
  void RestoreEngineContext();

  // Directory scan and the common table.
  int32_t CollectFiles(const std::string& directory, uint16_t stringId);
  void PackCommonTable(ENGINE4* context);

  // Scheduled run's clean-up.
  void DeleteTempFiles(const std::string& directory);
  void ResetNetworkUsers();

  // Reindex of one table.
  int32_t MaintainTable(const std::string& tablePath);
  int32_t ReindexTable(const std::string& tablePath);
  int32_t RebuildIndex(const std::string& tablePath, const TAG4DESC* tags, bool production);
  TABLE4* OpenTable(const std::string& tablePath);
  bool RemoveFileWithRetry(const std::string& path);
  int32_t RepairTableHeader(const std::string& tablePath);
  // Deletes the later records of every run of equal keys in the unique tags
  // of the list; counts them in *deleted. 0, or the code of a failed sort.
  int32_t ScanDuplicates(TABLE4* table, const TAG4DESC* tags, int32_t* deleted);

  // The archive of removed records for a run starting now: its settings
  // from cvdbrx.conf, and the files older than they keep removed beside the
  // tables of each directory given.
  void StartArchive(const std::vector<std::string>& directories);

  // Direct reindex run and its usage report.
  void RunReindex();
  void SendUsageReport();

  // Journal runs.
  void RunJournalRepair();
  void RunJournalCompaction();

  // Tune-up log.
  void AppendLogEntry(platform::TextFile& log, uint16_t stringId, const char* text, bool withFailures);

  using SavedSettings = database::MaintenanceSettings;

  ENGINE4* engineContext = nullptr;
  SavedSettings savedSettings;
  std::vector<std::string> tableFiles;
  std::vector<std::string> failureList;
  // What the last journal run could not do (a journal left as it was, a
  // rescue copy moved aside, journals not maintained): detail lines of the
  // run's log entry.
  std::vector<std::string> journalNotices;
  // What the scheduled run itself tells beside them (the main program not
  // looked for, an interruption): detail lines of its log entry.
  std::vector<std::string> runNotices;
  int32_t timeStamp = 1;
  std::string taskKey;
  int32_t clientraSize = 0;
  int32_t recordsImpacted = 0;
  // The archive of the run under way; off until a run starts it.
  database::ArchiveSettings archiveSettings;
};
