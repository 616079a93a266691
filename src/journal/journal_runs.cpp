#include "journal/journal_runs.h"

#include "journal/journal_discovery.h"
#include "journal/journal_file.h"
#include "platform/os/activity.h"
#include "platform/os/env.h"

namespace journal {
namespace {

bool LargerThanThreshold(const std::string& path) {
  uint64_t size = 0;
  return platform::DefaultEnv()->GetFileSize(path, &size).ok() && size > kCompactionThreshold;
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
  for (int32_t i = 1; i <= count; ++i) {
    const NETDATAFILE& record = list.records[size_t(i - 1)];
    if (record.szPath.empty()) break;
    if (progress) progress->SetProgress(i, count);
    JournalFile journal(record.szPath);
    journal.Repair();
    if (LargerThanThreshold(record.szPath)) journal.Compact();
    journal::AddNotices(&notices, journal.notices());
    NoteJournalOutcome(record.szPath, journal);
  }
  return notices;
}

std::vector<std::string> CompactJournalsUnder(const std::string& root) {
  JournalFileList list(root);
  std::vector<std::string> notices = list.notices;
  for (const NETDATAFILE& record : list.records) {
    if (record.szPath.empty()) break;
    if (!LargerThanThreshold(record.szPath)) continue;
    JournalFile journal(record.szPath);
    journal.Compact();
    journal::AddNotices(&notices, journal.notices());
    NoteJournalOutcome(record.szPath, journal);
  }
  return notices;
}

}  // namespace journal
