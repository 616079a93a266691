// The scheduled tune-up run: journals, then every client table in the
// host's engine context, the log entry, the users reset, the temporary
// files and the common table.
#include <memory>
#include <string>

#include "database/engine_context.h"
#include "platform/framework/exceptions.h"
#include "platform/os/activity.h"
#include "platform/os/clock.h"
#include "platform/os/stop_request.h"
#include "platform/framework/message.h"
#include "platform/framework/resources.h"
#include "platform/framework/text_file.h"
#include "reporting/tuneup_log.h"
#include "res/main_program.h"
#include "res/string_ids.h"
#include "settings/edition.h"
#include "settings/ini_entry.h"
#include "settings/local_paths.h"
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

// The detail line of an entry whose run a stop request ended.
std::string InterruptedText(int32_t done, int32_t count) {
  return "Tune-up interrupted: " + std::to_string(done) + " of " + std::to_string(count) +
         " tables done; the next run finishes the rest";
}

// A run the framework would end with its file exception ends here instead:
// the host is told through its activity observer, the log (when it can be
// opened again) gets the reason as a detail of the run's entry, and the
// result is the task's nothing-updated one.
constexpr int32_t kRunEnded = 1;

int32_t EndRun(const platform::FileException& e, const std::string& logPath) {
  const std::string reason = std::string("Run ended: ") + e.what();
  if (!logPath.empty()) {
    try {
      platform::TextFile log;
      reporting::OpenTuneUpLog(log, logPath);
      reporting::AppendLogDetail(log, reason);
      log.Close();
    } catch (const platform::Exception&) {
      // The host still hears of it.
    }
  }
  platform::NoteFailure(e.fileName(), reason);
  return kRunEnded;
}

}  // namespace

int32_t zDllReIndexClientra::DoTask(TASKRUNINFO* info) {
  DispatchOneMessage();
  platform::Sleep(kSettleMs);

  // A directory setting that gives no local path ends the run before the
  // journals, not after the tables.
  CheckDirectorySettings();
  RunJournalRepair();

  int32_t result = 0;
  failureList.clear();
  runNotices.clear();

  zIniEntry entry(GetMainIniFileName(), res::kIdsUninstallInfoSection, res::kIdsCommonFilesKey,
                  platform::kNoStringId);
  const std::string commonFilesDir = LocalDirectorySetting("[UninstallInfo] CommonFiles", entry.value);
  entry.Read(res::kIdsClientraDirKey, platform::kNoStringId);
  const std::string dataDir = LocalDirectorySetting("[UninstallInfo] ClientraDir", entry.value);

  tableFiles.clear();

  platform::TextFile log;
  const std::string logPath = reporting::TuneUpLogPath(commonFilesDir);
  try {
    reporting::OpenTuneUpLog(log, logPath);
  } catch (const platform::FileException& e) {
    return EndRun(e, std::string());  // nothing to write the reason in
  }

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
  // Where the window search cannot see other programs (no display), the
  // main program cannot be found: the run says so and goes on as when its
  // window is not there.
  std::string unseen;
  if (!res::CanLookForMainProgram(&unseen)) {
    runNotices.push_back("Main program not looked for: " + unseen);
    platform::NoteNotice(runNotices.back());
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

  // A stop request ends the run between tables; the table worked on is
  // finished, or left as it was when the request cut a wait of it short.
  int32_t failures = 0;
  int32_t done = 0;
  for (int32_t i = 0; i < count && platform::StopRequested() == 0; ++i) {
    const std::string path = tableFiles[size_t(i)];
    platform::NoteTable(path);
    if (window) window->SetProgress(i + 1, count);
    if (MaintainTable(path) != 0) {
      database::ClearError(engineContext);
      if (platform::StopRequested() != 0) break;
      failureList.push_back(platform::LoadString(res::kIdsUnableToOpen) + path);
      ++failures;
    }
    ++done;
  }
  const bool interrupted = done < count;
  if (interrupted) {
    runNotices.push_back(InterruptedText(done, count));
    platform::NoteInterrupted("tables", done, count);
  }

  if (interrupted) {
    // Not string 208: it names the main program as the cause.
    if (failures == done) {
      AppendLogEntry(log, 0, "No Clientra Files Updated--the tune-up was interrupted", true);
      result = 1;
    } else {
      AppendLogEntry(log, res::kIdsPartiallyUpdated, nullptr, true);
    }
  } else if (failures == done) {
    const std::string text = NoFilesUpdatedText(GetProductName());
    AppendLogEntry(log, 0, text.c_str(), false);
    result = 1;
  } else if (!failureList.empty()) {
    AppendLogEntry(log, res::kIdsPartiallyUpdated, nullptr, true);
  } else {
    AppendLogEntry(log, res::kIdsReindexSuccessful, nullptr, false);
  }

  // What follows the tables is left for the run that finishes them.
  if (interrupted) {
    log.Close();
    return result;
  }

  if (failures == 0 || resetUsersAlways) ResetNetworkUsers();

  log.Close();

  if (result == 0) {
    zIniEntry save(GetMainIniFileName(), res::kIdsPreferencesSection, res::kIdsSaveDirectoryKey,
                   platform::kNoStringId);
    // A file another program holds (an office program's owner file), a
    // read-only one or a directory of that name ends the run here, as the
    // framework's exception did: the remaining files and the common table's
    // pack wait for the next run.
    try {
      const std::string saveDir = LocalDirectorySetting("[Preferences] SaveDirectory", save.value);
      if (!saveDir.empty()) DeleteTempFiles(saveDir);
      if (!commonFilesDir.empty()) DeleteTempFiles(commonFilesDir);
    } catch (const platform::FileException& e) {
      return EndRun(e, logPath);
    }
  }

  PackCommonTable(engineContext);
  return result;
}
