// Compaction: every entry that a newer entry of the same key makes
// superfluous is dropped, and the survivors are written back in order.
#include <string>
#include <unordered_set>

#include "journal/journal_file.h"

namespace {

// Keys are built so that no two different (record key, kind, field) give the
// same text, whatever characters the record key or field hold.
std::string FieldKey(const JournalEntry& e) {
  std::string key = std::to_string(e.recordKey().size());
  key.append(":").append(e.recordKey()).append(":").append(std::to_string(e.kind)).append(":").append(e.field());
  return key;
}

std::string KindKey(const JournalEntry& e, unsigned kind) {
  std::string key(e.recordKey());
  return key.append(":").append(std::to_string(kind));
}

}  // namespace

void JournalFile::Compact() {
  if (!isOpen || !file) {
    // Nothing was loaded, so nothing is truncated or written: only the load
    // is tried again.
    Load(requested_);
    return;
  }
  if (!complete_) return;

  uint32_t counter = ReadUpdateCount();
  if (counter == 0) counter = 1;
  TruncateForRewrite(counter == 0xFFFFFFFFu ? std::nullopt : std::optional<uint32_t>(counter));

  std::unordered_set<std::string> fieldKeys, kindKeys;
  fieldKeys.reserve(entries.size());
  kindKeys.reserve(entries.size());
  std::vector<bool> keep(entries.size(), true);
  for (size_t i = entries.size(); i-- > 0;) {
    const JournalEntry& e = entries[i];
    if (e.kind <= 1) {
      kindKeys.insert(KindKey(e, 4));
      keep[i] = fieldKeys.insert(FieldKey(e)).second;
    } else if (e.kind <= 6) {
      keep[i] = kindKeys.insert(KindKey(e, e.kind)).second;
    }
  }
  size_t out = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (keep[i]) entries[out++] = std::move(entries[i]);
  }
  entries.erase(entries.begin() + std::ptrdiff_t(out), entries.end());

  WriteBack(false);
}
