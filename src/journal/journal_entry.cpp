#include "journal/journal_entry.h"

#include <stdexcept>

namespace {

uint16_t TextLength(std::string_view text) {
  if (text.size() > 0xFFFF) throw std::length_error("journal text longer than 65535 bytes");
  return uint16_t(text.size());
}

}  // namespace

JournalEntry::JournalEntry(uint16_t kind, uint16_t auxCode, std::string_view table, std::string_view recordKey,
                           std::string_view field, std::string_view value)
    : kind(kind),
      auxCode(auxCode),
      table(table),
      recordKey(recordKey),
      field(field),
      value(value),
      textLengths{TextLength(table), TextLength(recordKey), TextLength(field), TextLength(value)} {}

void JournalEntry::SetRecordKey(std::string_view key) {
  uint16_t length = TextLength(key);
  recordKey = key;
  textLengths[1] = length;
}
