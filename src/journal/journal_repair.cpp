// Repair: one row of a client table that a journal carries under two or
// more record keys is merged into the key that sorts first.
#include <map>

#include "journal/journal_file.h"
#include "journal/journal_identity.h"

namespace {

constexpr uint16_t kRetiredKeyKind = 4;

}  // namespace

void JournalFile::Repair() {
  using journal::RecordSummary;
  std::map<std::string, RecordSummary> summaries;
  for (const JournalEntry& e : entries) {
    if (!journal::IsIdentityField(e.field())) continue;
    RecordSummary& s = summaries[std::string(e.recordKey())];
    s.table = e.table();
    s.recordKey = e.recordKey();
    journal::NoteIdentityValue(s, e.field(), e.value());
  }

  // The canonical key of an identity is the smallest record key that has it.
  std::map<std::string, std::string> identities;
  std::map<std::string, std::string, std::less<>> canonicalKeys;
  bool duplicate = false;
  for (auto& [key, summary] : summaries) {
    std::string identity = journal::ComposeIdentity(summary);
    if (identity.empty()) continue;
    auto [it, inserted] = identities.emplace(identity, summary.recordKey);
    if (!inserted) duplicate = true;
    canonicalKeys[summary.recordKey] = it->second;
  }
  if (!duplicate || !CanRewrite()) return;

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
  summaries.clear();
  entries.insert(entries.begin(), std::make_move_iterator(retired.begin()), std::make_move_iterator(retired.end()));

  // The compaction that follows a repair is done on the same entries in
  // the same rewrite, so that a crash anywhere leaves either the journal as
  // it was or the whole result, never the repair without its compaction.
  journal::DropSuperseded(entries);
  // The counter as the repair's write-back raises it, then as the
  // compaction reads and keeps it.
  const uint32_t truncated = ReadUpdateCount();
  uint8_t raised[journal::kCounterSize];
  journal::EncodeCounter(truncated + 1, raised);
  const uint32_t compacted = journal::CompactedCounter(journal::DecodeCounter(raised));
  Rewrite(truncated, compacted == 0xFFFFFFFFu ? 0 : compacted);
}
