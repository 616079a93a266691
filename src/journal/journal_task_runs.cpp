// The task's journal runs: the installation's current-year directory, and
// for the repair the task's progress window.
#include "journal/install_paths.h"
#include "journal/journal_runs.h"
#include "tasks/reindex_task.h"
#include "ui/progress.h"

namespace {

class WindowProgress : public journal::RunProgress {
 public:
  explicit WindowProgress(zCvDBRdxProgress& window) : window_(window) {}
  void SetText(const std::string& text) override { window_.SetText(text); }
  void SetProgress(int32_t position, int32_t range) override { window_.SetProgress(position, range); }

 private:
  zCvDBRdxProgress& window_;
};

}  // namespace

void zDllReIndexClientra::RunJournalRepair() {
  journalNotices.clear();
  const std::string root = journal::JournalRoot();
  if (root.empty()) return;
  zCvDBRdxProgress window(nullptr);
  WindowProgress progress(window);
  // Without a window the run goes on unseen.
  journalNotices = journal::RepairJournalsUnder(root, window.progressBar ? &progress : nullptr);
}

void zDllReIndexClientra::RunJournalCompaction() {
  journalNotices.clear();
  const std::string root = journal::JournalRoot();
  if (root.empty()) return;
  journalNotices = journal::CompactJournalsUnder(root);
}
