// The rules of the journal rewrites, pure so that a dry run applies the
// same ones: superseded entries dropped, and one row under two record keys
// merged into the key that sorts first.
#include "journal/journal_rules.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include "journal/journal_identity.h"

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

namespace journal {
namespace {

constexpr uint16_t kRetiredKeyKind = 4;

}  // namespace

bool MergeRowKeys(JournalEntryList& entries) {
  std::map<std::string, RecordSummary> summaries;
  for (const JournalEntry& e : entries) {
    if (!IsIdentityField(e.field())) continue;
    RecordSummary& s = summaries[std::string(e.recordKey())];
    s.table = e.table();
    s.recordKey = e.recordKey();
    NoteIdentityValue(s, e.field(), e.value());
  }

  // The canonical key of an identity is the smallest record key that has it.
  std::map<std::string, std::string> identities;
  std::map<std::string, std::string, std::less<>> canonicalKeys;
  bool duplicate = false;
  for (auto& [key, summary] : summaries) {
    std::string identity = ComposeIdentity(summary);
    if (identity.empty()) continue;
    auto [it, inserted] = identities.emplace(identity, summary.recordKey);
    if (!inserted) duplicate = true;
    canonicalKeys[summary.recordKey] = it->second;
  }
  if (!duplicate) return false;

  for (JournalEntry& e : entries) {
    auto it = canonicalKeys.find(e.recordKey());
    if (it != canonicalKeys.end() && it->second != e.recordKey()) e.SetRecordKey(it->second);
  }
  // One entry per retired key stands first, the largest key first.
  JournalEntryList retired;
  for (auto it = canonicalKeys.rbegin(); it != canonicalKeys.rend(); ++it) {
    if (it->first == it->second) continue;
    retired.emplace_back(kRetiredKeyKind, 0, summaries[it->first].table, it->first, "", "");
  }
  entries.insert(entries.begin(), std::make_move_iterator(retired.begin()), std::make_move_iterator(retired.end()));
  return true;
}

}  // namespace journal
