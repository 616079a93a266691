#include "journal/journal_entry.h"

#include <cstring>
#include <stdexcept>

namespace {

uint16_t TextLength(std::string_view text) {
  if (text.size() > 0xFFFF) throw std::length_error("journal text longer than 65535 bytes");
  return uint16_t(text.size());
}

// A block of its own holding the four texts back to back.
std::shared_ptr<const char> OwnTexts(const std::array<std::string_view, 4>& texts) {
  size_t total = 0;
  for (std::string_view t : texts) total += t.size();
  std::shared_ptr<char[]> block(new char[total ? total : 1]);
  char* p = block.get();
  for (std::string_view t : texts) {
    if (!t.empty()) std::memcpy(p, t.data(), t.size());
    p += t.size();
  }
  return std::shared_ptr<const char>(block, block.get());
}

}  // namespace

JournalEntry::JournalEntry(uint16_t kind, uint16_t auxCode, std::string_view table, std::string_view recordKey,
                           std::string_view field, std::string_view value)
    : kind(kind),
      auxCode(auxCode),
      lengths_{TextLength(table), TextLength(recordKey), TextLength(field), TextLength(value)},
      texts_(OwnTexts({table, recordKey, field, value})) {}

std::string_view JournalEntry::Text(int i) const {
  size_t at = 0;
  for (int k = 0; k < i; ++k) at += lengths_[size_t(k)];
  return {texts_.get() + at, lengths_[size_t(i)]};
}

void JournalEntry::SetRecordKey(std::string_view key) {
  uint16_t length = TextLength(key);
  // The new block is made before anything changes, so a failure leaves the
  // entry as it was.
  std::shared_ptr<const char> texts = OwnTexts({table(), key, field(), value()});
  texts_ = std::move(texts);
  lengths_[1] = length;
}
