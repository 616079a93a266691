// The rules by which the journal runs rewrite a journal's entries, apart
// from the files, so that a dry run (cvdbrx check) applies the same ones.
//
// Thread safety: pure functions of the caller's entries; any thread, one
// list at a time.
#pragma once

#include <cstdint>

#include "journal/journal_entry.h"

namespace journal {

// Compaction's rule: drops every entry that a newer entry of the same key
// makes superfluous; the survivors keep their order.
void DropSuperseded(JournalEntryList& entries);
// The counter a compaction writes back for the one it read (0xFFFFFFFF:
// none is written back, and the write-back starts a new counter of 0).
uint32_t CompactedCounter(uint32_t counter);

// Repair's rule: a row of a client table carried under two or more record
// keys (the same identity) is given the key that sorts first, and one entry
// of kind 4 per retired key is put in front, the largest key first. False,
// with the entries untouched, when no row is under two keys.
bool MergeRowKeys(JournalEntryList& entries);

}  // namespace journal
