// One journal entry in memory: a change to one field of one record of one
// client table, with the kind code that says what the change is.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// The four texts of an entry lie back to back in memory it shares: a block of
// its own when made from texts, or the bytes of the journal it was loaded
// from, shared by every entry of that load. A loaded journal then costs its
// file's bytes and one small record per entry, not four strings per entry.
// Texts never change in place (SetRecordKey gives the entry a new block), so
// copies of an entry may share them.
class JournalEntry {
 public:
  // Copies the texts. Texts longer than a length field holds (65,535 bytes)
  // raise std::length_error.
  JournalEntry(uint16_t kind, uint16_t auxCode, std::string_view table, std::string_view recordKey,
               std::string_view field, std::string_view value);
  // Takes texts already back to back at texts, which also keeps them alive.
  JournalEntry(uint16_t kind, uint16_t auxCode, std::shared_ptr<const char> texts,
               const std::array<uint16_t, 4>& lengths)
      : kind(kind), auxCode(auxCode), lengths_(lengths), texts_(std::move(texts)) {}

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
  std::string_view Text(int i) const;

  std::array<uint16_t, 4> lengths_;
  std::shared_ptr<const char> texts_;
};

using JournalEntryList = std::vector<JournalEntry>;
