#include "journal/journal_discovery.h"

#include <unordered_set>

#include "journal/buffered_file.h"
#include "journal/install_paths.h"
#include "journal/journal_file.h"
#include "journal/journal_format.h"
#include "journal/journal_rescue.h"
#include "platform/os/env.h"
#include "platform/os/path.h"

namespace journal {

bool IsJournalName(const std::string& name) {
  const std::string ext = ".jn1";
  std::string tail = name.size() >= ext.size() ? name.substr(name.size() - ext.size()) : name;
  return platform::EqualsNoCase(tail, ext);
}

}  // namespace journal

void JournalFileList::CollectJournals(const std::string& root) {
  records.assign(kCapacity, NETDATAFILE());
  found = 0;
  ScanDirectory(root);
}

void JournalFileList::ScanDirectory(const std::string& dir) {
  std::vector<platform::DirEntry> matches;
  if (!platform::DefaultEnv()->ListDirectory(dir, &matches).ok()) return;
  const std::string base = platform::WithTrailingSeparator(platform::NormalizeSeparators(dir));
  // Rescue copies are found in the listing: a lookup per journal would cost
  // a directory search each.
  std::unordered_set<std::string> rescues;
  for (const platform::DirEntry& match : matches) {
    if (!match.isDirectory) rescues.insert(platform::ToLowerAscii(match.name));
  }
  for (const platform::DirEntry& match : matches) {
    if (found >= kCapacity) return;
    const std::string full = base + match.name;
    if (match.isDirectory) {
      ScanDirectory(full);
      continue;
    }
    if (!journal::IsJournalName(match.name)) continue;
    // A rewrite that was cancelled or cut short is finished first, so the
    // probe reads the journal as it should be.
    if (rescues.count(platform::ToLowerAscii(platform::FileNamePart(journal::RescuePath(match.name))))) {
      JournalFile restore(full);
    }
    NETDATAFILE& record = records[found];
    record.szPath = full;
    record.dwUpdateCount = ProbeUpdateCount(full);
    if (record.dwUpdateCount == 0) {
      JournalFile journal(full);
      journal.Compact();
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
