// Compaction: the entries a newer entry of the same key makes superfluous
// are dropped (journal_rules.h), and the survivors written back in order.
#include "journal/journal_file.h"
#include "journal/journal_rules.h"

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
