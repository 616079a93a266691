// The scheduled tune-up run: journals, then every client table in the
// host's engine context, the log entry, the users reset, the temporary
// files and the common table.
#include <memory>
#include <string>

#include "database/engine_context.h"
#include "platform/os/activity.h"
#include "platform/os/clock.h"
#include "platform/framework/message.h"
#include "platform/framework/resources.h"
#include "platform/framework/text_file.h"
#include "reporting/tuneup_log.h"
#include "res/string_ids.h"
#include "settings/edition.h"
#include "settings/ini_entry.h"
#include "tasks/reindex_task.h"
#include "ui/progress.h"

namespace {

constexpr const char* kProgressText = "Reindexing clientra databases...";
constexpr uint32_t kSettleMs = 500;

// One message of the calling thread: a null message is posted first so the
// take never waits.
void DispatchOneMessage() {
  platform::PostThreadMessage(platform::kWmNull);
  platform::Message msg;
  if (platform::GetMessage(&msg)) {
    platform::TranslateMessage(&msg);
    platform::DispatchMessage(&msg);
  }
}

// String 208 with the product name in place of its "%s".
std::string NoFilesUpdatedText(const std::string& productName) {
  std::string text = platform::LoadString(res::kIdsNoFilesUpdated);
  size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, productName);
  return text;
}

// From the binding of the host's context to the end of the run, also when
// an exception ends it: the window goes first, then the context gets its
// own settings back.
class RunScope {
 public:
  explicit RunScope(zDllReIndexClientra& task) : task_(task) {}
  ~RunScope() {
    window.reset();
    task_.RestoreEngineContext();
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

  std::unique_ptr<zCvDBRdxProgress> window;

 private:
  zDllReIndexClientra& task_;
};

}  // namespace

int32_t zDllReIndexClientra::DoTask(TASKRUNINFO* info) {
  DispatchOneMessage();
  platform::Sleep(kSettleMs);

  RunJournalRepair();

  int32_t result = 0;
  failureList.clear();

  zIniEntry entry(GetMainIniFileName(), res::kIdsUninstallInfoSection, res::kIdsCommonFilesKey,
                  platform::kNoStringId);
  const std::string commonFilesDir = entry.value;
  entry.Read(res::kIdsClientraDirKey, platform::kNoStringId);
  const std::string dataDir = entry.value;

  tableFiles.clear();

  platform::TextFile log;
  reporting::OpenTuneUpLog(log, reporting::TuneUpLogPath(commonFilesDir));

  const int32_t count = CollectFiles(dataDir, res::kIdsTablePattern);
  if (count < 0) {
    AppendLogEntry(log, res::kIdsUnableToScan, nullptr, false);
    log.Close();
    return 1;
  }
  if (IsMainProgramRunning() != nullptr) {
    const std::string text = NoFilesUpdatedText(GetProductName());
    AppendLogEntry(log, 0, text.c_str(), false);
    log.Close();
    return 1;
  }

  // Without a context from the host no table can be opened: each one is
  // recorded as not worked on, and nothing touches its files.
  ENGINE4* hostContext = info != nullptr ? info->engineContext : nullptr;
  const bool resetUsersAlways = info != nullptr && info->resetUsersAlways != 0;

  RunScope scope(*this);
  scope.window = std::make_unique<zCvDBRdxProgress>(nullptr);
  zCvDBRdxProgress* window = scope.window->progressBar ? scope.window.get() : nullptr;
  if (window) {
    window->SetText(kProgressText);
    window->SetProgress(0, count);
  }

  BindEngineContext(hostContext);
  StartArchive({dataDir, commonFilesDir});

  int32_t failures = 0;
  for (int32_t i = 0; i < count; ++i) {
    const std::string path = tableFiles[size_t(i)];
    platform::NoteTable(path);
    if (window) window->SetProgress(i + 1, count);
    if (MaintainTable(path) != 0) {
      database::ClearError(engineContext);
      failureList.push_back(platform::LoadString(res::kIdsUnableToOpen) + path);
      ++failures;
    }
  }

  if (failures == count) {
    const std::string text = NoFilesUpdatedText(GetProductName());
    AppendLogEntry(log, 0, text.c_str(), false);
    result = 1;
  } else if (!failureList.empty()) {
    AppendLogEntry(log, res::kIdsPartiallyUpdated, nullptr, true);
  } else {
    AppendLogEntry(log, res::kIdsReindexSuccessful, nullptr, false);
  }

  if (failures == 0 || resetUsersAlways) ResetNetworkUsers();

  log.Close();

  if (result == 0) {
    zIniEntry save(GetMainIniFileName(), res::kIdsPreferencesSection, res::kIdsSaveDirectoryKey,
                   platform::kNoStringId);
    if (!save.value.empty()) DeleteTempFiles(save.value);
    if (!commonFilesDir.empty()) DeleteTempFiles(commonFilesDir);
  }

  PackCommonTable(engineContext);
  return result;
}
