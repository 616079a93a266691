#include "journal/journal_discovery.h"

#include <unordered_map>
#include <unordered_set>

#include "journal/buffered_file.h"
#include "journal/install_paths.h"
#include "journal/journal_file.h"
#include "journal/journal_format.h"
#include "journal/journal_rescue.h"
#include "journal/journal_runs.h"
#include "platform/os/activity.h"
#include "platform/os/env.h"
#include "platform/os/path.h"
#include "platform/os/stop_request.h"

namespace journal {

bool IsJournalName(const std::string& name) {
  const std::string ext = ".jn1";
  std::string tail = name.size() >= ext.size() ? name.substr(name.size() - ext.size()) : name;
  return platform::EqualsNoCase(tail, ext);
}

}  // namespace journal

void JournalFileList::CollectJournals(const std::string& root) {
  records.assign(capacity_, NETDATAFILE());
  found = 0;
  notices.clear();
  visited_.clear();
  unlisted_ = 0;
  ScanDirectory(root);
  if (unlisted_ > kUnlistedNamed) {
    notices.push_back(std::to_string(unlisted_ - kUnlistedNamed) + " more journals not maintained: more than " +
                      std::to_string(capacity_) + " journals");
  }
}

void JournalFileList::NoteUnlisted(const std::string& path) {
  const std::string notice =
      "Journal " + path + " not maintained: more than " + std::to_string(capacity_) + " journals";
  platform::NoteJournalResult(path, platform::kJournalLeftAlone, notice);
  if (++unlisted_ <= kUnlistedNamed) notices.push_back(notice);
}

void JournalFileList::ScanDirectory(const std::string& dir) {
  const std::string base = platform::WithTrailingSeparator(platform::NormalizeSeparators(dir));
  // Only real directories are descended, so no name is met twice; the set
  // keeps it so whatever the file system does.
  if (!visited_.insert(base).second) return;
  std::vector<platform::DirEntry> matches;
  if (!platform::DefaultEnv()->ListDirectory(dir, &matches).ok()) return;
  // Rescue copies and their temporaries are found in the listing: a lookup
  // per journal would cost a directory search each.
  std::unordered_set<std::string> rescues;
  std::unordered_map<std::string, std::vector<std::string>> temps;
  for (const platform::DirEntry& match : matches) {
    if (match.isDirectory) continue;
    rescues.insert(platform::ToLowerAscii(match.name));
    const std::string journal = journal::JournalOfRescueTemp(match.name);
    if (!journal.empty()) temps[journal].push_back(match.name);
  }
  for (const platform::DirEntry& match : matches) {
    const std::string full = base + match.name;
    if (match.isDirectory) {
      ScanDirectory(full);
      continue;
    }
    if (!journal::IsJournalName(match.name)) continue;
    if (!match.isRegular) {
      notices.push_back("Not a journal, left alone: " + full + " is a link or a special file");
      platform::NoteJournalResult(full, platform::kJournalLeftAlone, "not a journal: a link or a special file");
      continue;
    }
    if (found >= capacity_) {
      NoteUnlisted(full);
      continue;
    }
    // A rewrite that was cancelled or cut short is finished first, so the
    // probe reads the journal as it should be; what a crash left of a copy
    // being written goes while the journal is held.
    auto stale = temps.find(match.name);
    if (stale != temps.end() ||
        rescues.count(platform::ToLowerAscii(platform::FileNamePart(journal::RescuePath(match.name))))) {
      JournalFile restore(full);
      if (restore.isOpen && stale != temps.end()) journal::RemoveStaleRescueTemps(full, stale->second);
      journal::AddNotices(&notices, restore.notices());
    }
    NETDATAFILE& record = records[found];
    record.szPath = full;
    record.dwUpdateCount = ProbeUpdateCount(full);
    // After a stop request the listing goes on (it is quick), the
    // compactions wait for the next run.
    if (record.dwUpdateCount == 0 && platform::StopRequested() == 0) {
      JournalFile journal(full);
      journal.Compact();
      journal::AddNotices(&notices, journal.notices());
      journal::NoteJournalOutcome(full, journal);
    }
    ++found;
  }
}

uint32_t ProbeUpdateCount(const std::string& path) {
  const std::string placed = journal::PlaceJournalPath(path);
  platform::BinaryFile file;
  if (!OpenWithRetry(placed, file, journal::kProbeMode, journal::kProbeRetries, journal::kRetryDelaySeconds)) {
    return journal::kUnreadableCount;
  }
  uint32_t result = journal::kUnreadableCount;
  try {
    uint8_t bytes[journal::kCounterSize];
    file.Seek(0, platform::BinaryFile::kBegin);
    if (file.Read(bytes, sizeof bytes) == sizeof bytes) result = journal::DecodeCounter(bytes);
    file.Close();
  } catch (const platform::Exception&) {
  }
  return result;
}
