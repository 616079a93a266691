// The direct reindex run: every client table treated in an engine context
// of the run's own, the usage report when duplicates were deleted, then the
// common table packed.
#include <memory>
#include <string>

#include "database/engine_context.h"
#include "platform/framework/resources.h"
#include "platform/os/activity.h"
#include "platform/os/stop_request.h"
#include "res/string_ids.h"
#include "settings/edition.h"
#include "settings/ini_entry.h"
#include "settings/local_paths.h"
#include "tasks/reindex_task.h"
#include "ui/progress.h"

namespace {

constexpr const char* kProgressText = "Reindexing clientra databases...";

// Unbinds the task first, then closes and releases the run's context, also
// when an exception leaves the run: the task object must never outlive the
// context it points at, and a context must not stay up with tables open.
class RunContext {
 public:
  explicit RunContext(zDllReIndexClientra* task) : task_(task) {
    holder_.InitEngineContext();
    holder_.ApplySettings(true);
    // A context that did not come up is never handed to table work; every
    // table then fails at once instead of waiting out the open retries.
    if (holder_.initialised) task_->BindEngineContext(&holder_.context);
  }
  ~RunContext() {
    task_->RestoreEngineContext();
    holder_.Shutdown();
  }
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  ENGINE4* context() { return holder_.initialised ? &holder_.context : nullptr; }

 private:
  zDllReIndexClientra* task_;
  EngineContextHolder holder_;
};

}  // namespace

void zDllReIndexClientra::RunReindex() {
  zIniEntry entry(GetMainIniFileName(), res::kIdsUninstallInfoSection, res::kIdsCommonFilesKey,
                  platform::kNoStringId);
  const std::string commonFilesDir = LocalDirectorySetting("[UninstallInfo] CommonFiles", entry.value);
  entry.Read(res::kIdsClientraDirKey, platform::kNoStringId);
  const std::string dataDir = LocalDirectorySetting("[UninstallInfo] ClientraDir", entry.value);
  const int32_t count = CollectFiles(dataDir, res::kIdsTablePattern);

  RunContext run(this);
  StartArchive({dataDir, commonFilesDir});
  {
    zCvDBRdxProgress progress(nullptr);
    progress.SetText(kProgressText);
    progress.SetProgress(0, count);

    // A stop request ends the run between tables (a table whose wait it
    // cut short is left as it was); the usage report and the common table
    // are left for the run that finishes.
    size_t done = 0;
    for (size_t i = 0; i < tableFiles.size() && platform::StopRequested() == 0; ++i) {
      platform::NoteTable(tableFiles[i]);
      progress.SetProgress(int32_t(i + 1), count);
      // A failed table is left as it is; the next one starts clean.
      const int32_t code = MaintainTable(tableFiles[i]);
      database::ClearError(run.context());
      if (code != 0 && platform::StopRequested() != 0) break;
      ++done;
    }
    if (done < tableFiles.size()) {
      platform::NoteInterrupted("tables", int(done), int(tableFiles.size()));
      return;
    }

    if (recordsImpacted > 0) {
      platform::NoteUsageReport();
      SendUsageReport();
    }
    PackCommonTable(run.context());
  }
}
