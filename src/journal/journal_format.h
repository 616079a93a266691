// The byte layout of a journal file (*.jn1), shared by every program that
// reads or writes journals:
//
//   [update counter: u32 LE, absent when the file starts with '{']
//   entries, oldest first, each:
//     '{' L1 L2 L3 L4 kind auxCode (u16 LE each)
//     table recordKey field value (L1..L4 bytes, each byte ^ kTextMask) '}'
//
// No entry count, no end record, no checksum. Readers pass over any stretch
// that does not form an entry, up to the next '{'.
//
// Thread safety: constants and pure functions over the caller's bytes; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_entry.h"

namespace journal {

// Every text byte is stored xor this value. Its high bit keeps the stored
// bytes of 7-bit text off both markers, so resynchronisation never stops
// inside such a text.
inline constexpr uint8_t kTextMask = 0xA5;
inline constexpr uint8_t kStartMarker = 0x7B;  // '{'
inline constexpr uint8_t kEndMarker = 0x7D;    // '}'
inline constexpr size_t kCounterSize = 4;
inline constexpr size_t kEntryHeaderSize = 13;  // start marker and six u16
inline constexpr size_t kEntryOverhead = 14;    // header and end marker

// A journal's content is kept in "<journal>.rescue" while a rewrite has it
// truncated; readers other than the journal's own loader leave it alone.
inline constexpr char kRescueSuffix[] = ".rescue";

// The counter as readers take it: 0 when the first byte is '{'.
uint32_t DecodeCounter(const uint8_t bytes[kCounterSize]);
void EncodeCounter(uint32_t counter, uint8_t out[kCounterSize]);

// Bytes the entry occupies in the file.
size_t EncodedSize(const JournalEntry& entry);
// Writes the entry at out (EncodedSize bytes); returns the bytes written.
size_t EncodeEntry(const JournalEntry& entry, uint8_t* out);
// Appends the entry's bytes.
void AppendEncoded(const JournalEntry& entry, std::string* out);

// A stretch that loading did not turn into an entry.
struct SkippedStretch {
  enum Reason {
    kDamaged,    // no entry starts here; passed over up to the next '{'
    kCutOff,     // the file ends inside an entry's header
    kNoTable,    // a well-formed entry without a table text, dropped
  };
  uint64_t offset;
  uint64_t length;
  Reason reason;
};

const char* ReasonText(SkippedStretch::Reason reason);

// The most bytes one scan reads: entries address their texts by 32-bit
// offsets.
inline constexpr uint64_t kMaxScanBytes = 0xFFFFFFFFu;

// Where the entries of a journal's bytes begin: after its counter, so the
// counter's bytes are never read as an entry. A journal that starts with
// '{' has no counter unless its fifth byte is '{' as well (or it ends after
// four bytes): then the four are a counter whose low byte is 0x7B (123, 379,
// ...) followed by an entry. Read without a counter, such a journal would
// begin with an entry whose record key is 31,488 bytes or longer.
size_t EntriesOffset(std::string_view bytes);

// Reads every entry of the first size bytes of block (at most
// kMaxScanBytes) from offset `from` on, appending to *entries (and to
// *skipped, when given, each stretch passed over). The texts are unmasked in
// place and stay in the block, which the entries share; the caller keeps its
// own reference.
void ScanEntries(journal::TextBlock* block, size_t size, size_t from, JournalEntryList* entries,
                 std::vector<SkippedStretch>* skipped);
// The same over a copy of bytes, from offset 0; more than kMaxScanBytes
// raise std::length_error.
void ScanEntries(std::string_view bytes, JournalEntryList* entries, std::vector<SkippedStretch>* skipped);
// A whole journal's entries: from EntriesOffset on.
void ScanJournal(journal::TextBlock* block, size_t size, JournalEntryList* entries,
                 std::vector<SkippedStretch>* skipped);
void ScanJournal(std::string_view bytes, JournalEntryList* entries, std::vector<SkippedStretch>* skipped);

}  // namespace journal
