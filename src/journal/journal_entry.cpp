#include "journal/journal_entry.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace journal {

TextBlock* TextBlock::New(size_t size) {
  void* memory = ::operator new(sizeof(TextBlock) + (size ? size : 1));
  return new (memory) TextBlock(size);
}

void TextBlock::Free() {
  this->~TextBlock();
  ::operator delete(this);
}

}  // namespace journal

namespace {

uint16_t TextLength(std::string_view text) {
  if (text.size() > 0xFFFF) throw std::length_error("journal text longer than 65535 bytes");
  return uint16_t(text.size());
}

// A block of its own holding the four texts back to back.
journal::TextBlock* OwnTexts(const std::array<std::string_view, 4>& texts) {
  size_t total = 0;
  for (std::string_view t : texts) total += t.size();
  journal::TextBlock* block = journal::TextBlock::New(total);
  char* p = block->bytes();
  for (std::string_view t : texts) {
    if (!t.empty()) std::memcpy(p, t.data(), t.size());
    p += t.size();
  }
  return block;
}

}  // namespace

JournalEntry::JournalEntry(uint16_t kind, uint16_t auxCode, std::string_view table, std::string_view recordKey,
                           std::string_view field, std::string_view value)
    : kind(kind),
      auxCode(auxCode),
      lengths_{TextLength(table), TextLength(recordKey), TextLength(field), TextLength(value)},
      offset_(0),
      block_(OwnTexts({table, recordKey, field, value})) {}

JournalEntry::JournalEntry(const JournalEntry& other) noexcept
    : kind(other.kind), auxCode(other.auxCode), lengths_(other.lengths_), offset_(other.offset_), block_(other.block_) {
  if (block_) block_->AddRefs(1);
}

JournalEntry::JournalEntry(JournalEntry&& other) noexcept
    : kind(other.kind),
      auxCode(other.auxCode),
      lengths_(other.lengths_),
      offset_(other.offset_),
      block_(std::exchange(other.block_, nullptr)) {}

JournalEntry& JournalEntry::operator=(const JournalEntry& other) noexcept {
  if (this != &other) {
    if (other.block_) other.block_->AddRefs(1);
    if (block_) block_->Release();
    kind = other.kind, auxCode = other.auxCode, lengths_ = other.lengths_, offset_ = other.offset_;
    block_ = other.block_;
  }
  return *this;
}

JournalEntry& JournalEntry::operator=(JournalEntry&& other) noexcept {
  if (this != &other) {
    if (block_) block_->Release();
    kind = other.kind, auxCode = other.auxCode, lengths_ = other.lengths_, offset_ = other.offset_;
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

void JournalEntry::SetRecordKey(std::string_view key) {
  uint16_t length = TextLength(key);
  // The new block is made before anything changes, so a failure leaves the
  // entry as it was.
  journal::TextBlock* texts = OwnTexts({table(), key, field(), value()});
  block_->Release();
  block_ = texts;
  offset_ = 0;
  lengths_[1] = length;
}
