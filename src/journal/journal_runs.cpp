#include "journal/journal_runs.h"

#include "journal/journal_discovery.h"
#include "journal/journal_file.h"
#include "platform/os/activity.h"
#include "platform/os/env.h"
#include "platform/os/stop_request.h"

namespace journal {
namespace {

bool LargerThanThreshold(const std::string& path) {
  uint64_t size = 0;
  return platform::DefaultEnv()->GetFileSize(path, &size).ok() && size > kCompactionThreshold;
}

// A stop request ends a run between journals: the one worked on is
// finished (a wait of it cut short leaves it as it was), the rest wait for
// the next run.
void NoteInterruption(int32_t done, int32_t total, std::vector<std::string>* notices) {
  if (platform::StopRequested() == 0) return;
  notices->push_back("Journal run interrupted: " + std::to_string(done) + " of " + std::to_string(total) +
                     " journals done");
  platform::NoteInterrupted("journals", int(done), int(total));
}

// A journal left as it was because a stop cut its wait short.
bool Abandoned(const JournalFile& journal) {
  return platform::StopRequested() != 0 && !journal.notices().empty();
}

}  // namespace

void NoteJournalOutcome(const std::string& path, const JournalFile& journal) {
  if (!journal.leftAlone().empty()) {
    platform::NoteJournalResult(path, journal.held() ? platform::kJournalHeld : platform::kJournalLeftAlone,
                                journal.leftAlone());
  } else {
    platform::NoteJournalResult(path, platform::kJournalDone, "");
  }
}

std::vector<std::string> RepairJournalsUnder(const std::string& root, RunProgress* progress) {
  if (progress) progress->SetText("Building list of journal files...");
  JournalFileList list(root);
  std::vector<std::string> notices = list.notices;
  const int32_t count = int32_t(list.found);
  if (progress) {
    progress->SetText("Checking all journal files...");
    progress->SetProgress(0, count);
  }
  int32_t done = 0;
  for (int32_t i = 1; i <= count; ++i) {
    const NETDATAFILE& record = list.records[size_t(i - 1)];
    if (record.szPath.empty()) break;
    if (platform::StopRequested() != 0) break;
    if (progress) progress->SetProgress(i, count);
    JournalFile journal(record.szPath);
    journal.Repair();
    if (LargerThanThreshold(record.szPath)) journal.Compact();
    journal::AddNotices(&notices, journal.notices());
    NoteJournalOutcome(record.szPath, journal);
    if (!Abandoned(journal)) ++done;
  }
  if (done < count) NoteInterruption(done, count, &notices);
  return notices;
}

std::vector<std::string> CompactJournalsUnder(const std::string& root) {
  JournalFileList list(root);
  std::vector<std::string> notices = list.notices;
  const int32_t count = int32_t(list.found);
  int32_t done = 0;
  for (const NETDATAFILE& record : list.records) {
    if (record.szPath.empty()) break;
    if (platform::StopRequested() != 0) break;
    if (!LargerThanThreshold(record.szPath)) {
      ++done;
      continue;
    }
    JournalFile journal(record.szPath);
    journal.Compact();
    journal::AddNotices(&notices, journal.notices());
    NoteJournalOutcome(record.szPath, journal);
    if (!Abandoned(journal)) ++done;
  }
  if (done < count) NoteInterruption(done, count, &notices);
  return notices;
}

}  // namespace journal
