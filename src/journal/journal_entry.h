// One journal entry in memory: a change to one field of one record of one
// client table, with the kind code that says what the change is.
//
// Thread safety: an entry or list is used by one thread at a time; the text
// blocks entries share count their references atomically, so copies of
// entries may live and die on different threads. Ownership: an entry holds a
// reference to its block, released when it goes.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace journal {

// Bytes that entries' texts lie in, freed with the last entry or holder that
// refers to them: a loaded journal's bytes, shared by all its entries, or a
// small block of one entry's own.
class TextBlock {
 public:
  // A block of size bytes, with one reference held by the caller.
  static TextBlock* New(size_t size);

  char* bytes() { return reinterpret_cast<char*>(this + 1); }
  const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
  size_t size() const { return size_; }
  void AddRefs(uint64_t n) { refs_.fetch_add(n, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) Free();
  }

 private:
  explicit TextBlock(size_t size) : size_(size) {}
  void Free();

  std::atomic<uint64_t> refs_{1};
  uint64_t size_;
};

// A reference to a block held for a scope: released when it goes.
struct ReleaseTextBlock {
  void operator()(TextBlock* block) const { block->Release(); }
};
using HeldTextBlock = std::unique_ptr<TextBlock, ReleaseTextBlock>;

}  // namespace journal

// The four texts of an entry lie back to back in a TextBlock. A loaded
// journal then costs its file's bytes and 24 bytes an entry, not four strings
// an entry. Texts never change in place (SetRecordKey gives the entry a block
// of its own), so copies of an entry may share them.
class JournalEntry {
 public:
  // Copies the texts. Texts longer than a length field holds (65,535 bytes)
  // raise std::length_error.
  JournalEntry(uint16_t kind, uint16_t auxCode, std::string_view table, std::string_view recordKey,
               std::string_view field, std::string_view value);
  // Texts already back to back at offset of block, taking over one of the
  // block's references (the loader counts them in once it is done).
  JournalEntry(uint16_t kind, uint16_t auxCode, journal::TextBlock* block, uint32_t offset,
               const std::array<uint16_t, 4>& lengths) noexcept
      : kind(kind), auxCode(auxCode), lengths_(lengths), offset_(offset), block_(block) {}

  JournalEntry(const JournalEntry& other) noexcept;
  JournalEntry(JournalEntry&& other) noexcept;
  JournalEntry& operator=(const JournalEntry& other) noexcept;
  JournalEntry& operator=(JournalEntry&& other) noexcept;
  ~JournalEntry() {
    if (block_) block_->Release();
  }

  std::string_view table() const { return Text(0); }
  std::string_view recordKey() const { return Text(1); }
  std::string_view field() const { return Text(2); }
  std::string_view value() const { return Text(3); }
  // The lengths written to the file: table, recordKey, field, value.
  const std::array<uint16_t, 4>& textLengths() const { return lengths_; }

  // Changes the record key and its stored length together.
  void SetRecordKey(std::string_view key);

  uint16_t kind;
  uint16_t auxCode;

 private:
  std::string_view Text(int i) const {
    size_t at = offset_;
    for (int k = 0; k < i; ++k) at += lengths_[size_t(k)];
    return {block_->bytes() + at, lengths_[size_t(i)]};
  }

  std::array<uint16_t, 4> lengths_;
  uint32_t offset_;
  journal::TextBlock* block_;  // never null but in a moved-from entry
};

using JournalEntryList = std::vector<JournalEntry>;
