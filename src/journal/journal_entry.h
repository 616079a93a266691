// One journal entry in memory: a change to one field of one record of one
// client table, with the kind code that says what the change is.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class JournalEntry {
 public:
  // Texts longer than a length field holds (65,535 bytes) raise
  // std::length_error.
  JournalEntry(uint16_t kind, uint16_t auxCode, std::string_view table, std::string_view recordKey,
               std::string_view field, std::string_view value);

  // Changes the record key and its stored length together.
  void SetRecordKey(std::string_view key);

  uint16_t kind;
  uint16_t auxCode;
  std::string table;
  std::string recordKey;
  std::string field;
  std::string value;
  // The lengths written to the file: table, recordKey, field, value.
  std::array<uint16_t, 4> textLengths;
};

using JournalEntryList = std::vector<std::unique_ptr<JournalEntry>>;
