// Compaction: every entry that a newer entry of the same key makes
// superfluous is dropped, and the survivors are written back in order.
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "journal/journal_file.h"

namespace {

// What makes entries supersede one another: (record key, kind, field) for
// field changes, (record key, kind) for the rest. The views point into the
// entries, which outlive the sets.
struct FieldKey {
  std::string_view recordKey;
  uint16_t kind;
  std::string_view field;
  bool operator==(const FieldKey&) const = default;
};

struct KindKey {
  std::string_view recordKey;
  unsigned kind;
  bool operator==(const KindKey&) const = default;
};

struct KeyHash {
  static size_t Mix(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2)); }
  size_t operator()(const FieldKey& k) const {
    return Mix(Mix(std::hash<std::string_view>()(k.recordKey), k.kind), std::hash<std::string_view>()(k.field));
  }
  size_t operator()(const KindKey& k) const { return Mix(std::hash<std::string_view>()(k.recordKey), k.kind); }
};

}  // namespace

namespace journal {

void DropSuperseded(JournalEntryList& entries) {
  std::unordered_set<FieldKey, KeyHash> fieldKeys;
  std::unordered_set<KindKey, KeyHash> kindKeys;
  fieldKeys.reserve(entries.size());
  kindKeys.reserve(entries.size());
  std::vector<bool> keep(entries.size(), true);
  for (size_t i = entries.size(); i-- > 0;) {
    const JournalEntry& e = entries[i];
    if (e.kind <= 1) {
      kindKeys.insert(KindKey{e.recordKey(), 4});
      keep[i] = fieldKeys.insert(FieldKey{e.recordKey(), e.kind, e.field()}).second;
    } else if (e.kind <= 6) {
      keep[i] = kindKeys.insert(KindKey{e.recordKey(), e.kind}).second;
    }
  }
  size_t out = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (keep[i]) entries[out++] = std::move(entries[i]);
  }
  entries.erase(entries.begin() + std::ptrdiff_t(out), entries.end());
}

uint32_t CompactedCounter(uint32_t counter) { return counter == 0 ? 1 : counter; }

}  // namespace journal

void JournalFile::Compact() {
  if (!isOpen || !file) {
    // Nothing was loaded, so nothing is truncated or written: only the load
    // is tried again, unless it failed for a reason that lasts.
    if (!unopenable_) Load(requested_);
    return;
  }
  if (!complete_) return;

  const uint32_t counter = journal::CompactedCounter(ReadUpdateCount());
  journal::DropSuperseded(entries);
  // A counter at its end is not written back: the write-back starts a new one.
  if (counter == 0xFFFFFFFFu) {
    Rewrite(std::nullopt, 0);
  } else {
    Rewrite(counter, counter);
  }
}
