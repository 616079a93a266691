// Repair: one row of a client table that a journal carries under two or
// more record keys is merged into the key that sorts first.
#include "journal/journal_file.h"
#include "journal/journal_rules.h"

void JournalFile::Repair() {
  if (!CanRewrite() || !journal::MergeRowKeys(entries)) return;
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
