// The Clientra Tune-up: the library's one task and the work object of every
// run. Its operations are defined beside the concern each belongs to:
//   tasks/      GetTaskInfo, DoTask, engine binding, CollectFiles,
//               PackCommonTable, DeleteTempFiles, ResetNetworkUsers
//   database/   MaintainTable and the reindex of one table, RunReindex
//   journal/    RunJournalRepair, RunJournalCompaction
//   reporting/  AppendLogEntry, SendUsageReport
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tasks/generic_task.h"

struct ENGINE4;
struct TABLE4;
struct TAG4DESC;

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

  // Direct reindex run and its usage report.
  void RunReindex();
  void SendUsageReport();

  // Journal runs.
  void RunJournalRepair();
  void RunJournalCompaction();

  // Tune-up log.
  void AppendLogEntry(platform::TextFile& log, uint16_t stringId, const char* text, bool withFailures);

  struct SavedSettings {
    int16_t secondMaintenanceFlag = 0;
    int32_t autoOpen = 0;
    int8_t firstMaintenanceFlag = 0;
  };

  ENGINE4* engineContext = nullptr;
  SavedSettings savedSettings;
  std::vector<std::string> tableFiles;
  std::vector<std::string> failureList;
  // What the last journal run could not do (a journal left as it was, a
  // rescue copy moved aside, journals not maintained): detail lines of the
  // run's log entry.
  std::vector<std::string> journalNotices;
  int32_t timeStamp = 1;
  std::string taskKey;
  int32_t clientraSize = 0;
  int32_t recordsImpacted = 0;
};
