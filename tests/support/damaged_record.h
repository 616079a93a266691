// One record of a table file damaged as a flipped bit damages it, for the
// tests of what the engine and every command do with a damaged record.
// Header-only: the programs that include it link the engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/table.h"
#include "test_support.h"

namespace cvtest {

// Where record `recno` starts in the table file at path.
inline uint64_t RecordOffset(const std::string& path, uint32_t recno) {
  const std::string head = ReadFile(path).substr(0, 12);
  const uint16_t headerLength = uint16_t(uint8_t(head[8]) | uint8_t(head[9]) << 8);
  const uint16_t recordLength = uint16_t(uint8_t(head[10]) | uint8_t(head[11]) << 8);
  return headerLength + uint64_t(recno - 1) * recordLength;
}

// A plain table's record `recno` given the deletion flag `flag`.
inline void SetDeletionFlag(const std::string& path, uint32_t recno, char flag) {
  std::string bytes = ReadFile(path);
  bytes[size_t(RecordOffset(path, recno))] = flag;
  WriteFile(path, bytes);
}

// Record `recno` of a table as the engine decrypts it, its first byte not
// judged (the bytes of a damaged record, as a reader without the check
// would take them).
inline std::string StoredRecord(const std::string& path, uint32_t recno, const std::string& key) {
  engine::Options o;
  o.key = key;
  o.readOnly = true;
  std::unique_ptr<engine::Table> t;
  std::string record;
  EXPECT_EQ(engine::Table::Open(path, o, &t), 0) << path;
  if (t) {
    EXPECT_EQ(t->ReadStoredRecords(recno, 1, &record), 0) << path;
  }
  return record;
}

// Flips one bit of the first 16 stored bytes of record `recno` of an
// encrypted table. XTS has no integrity: the 16-byte block decrypts to 16
// other bytes and (in a record of 32 bytes or more) the rest of the record
// stays as it was. Of the bits that
// could be flipped, the first whose garbled block has a deletion flag other
// than ' ' and '*' is taken (2 in 256 garble into a valid flag), so that
// the record is damaged whatever the file's random salt. Returns the
// record as it decrypts now.
inline std::string FlipBitOfFirstBlock(const std::string& path, uint32_t recno, const std::string& key) {
  const std::string before = StoredRecord(path, recno, key);
  const std::string original = ReadFile(path);
  const size_t at = size_t(RecordOffset(path, recno));
  for (int bit = 0; bit < 128; ++bit) {
    std::string bytes = original;
    bytes[at + size_t(bit / 8)] = char(uint8_t(bytes[at + size_t(bit / 8)]) ^ (1u << (bit % 8)));
    WriteFile(path, bytes);
    const std::string after = StoredRecord(path, recno, key);
    if (!engine::ValidDeletionFlag(after[0])) {
      // The whole first block is garbled; what follows it too only where
      // the record ends inside the second block (ciphertext stealing ties
      // the last two blocks together).
      EXPECT_NE(after.substr(0, 16), before.substr(0, 16));
      if (before.size() >= 32) {
        EXPECT_EQ(after.substr(16), before.substr(16));
      }
      return after;
    }
  }
  ADD_FAILURE() << "no flipped bit of " << path << " garbled the deletion flag";
  return before;
}

}  // namespace cvtest
