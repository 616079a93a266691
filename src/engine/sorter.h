// Sorts fixed-length keys with their record numbers: in memory up to a
// limit, then in sorted runs spilled to temporary files (encrypted with a
// key that lives only in memory, since keys are client data) and merged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

namespace engine {

class KeySorter {
 public:
  // memoryLimit bounds the bytes of keys held; tempDirectory "" means the Env's.
  KeySorter(size_t keyLength, uint64_t memoryLimit, std::string tempDirectory);
  ~KeySorter();
  KeySorter(const KeySorter&) = delete;
  KeySorter& operator=(const KeySorter&) = delete;

  int Add(const uint8_t* key, uint32_t recno);
  // Ends the adds; then Next gives the entries in key order, equal keys by
  // record number.
  int Finish();
  // *end at the end; else key points at keyLength bytes valid until the next call.
  int Next(const uint8_t** key, uint32_t* recno, bool* end);

  uint64_t count() const { return count_; }
  size_t runsSpilled() const { return runs_.size(); }
  size_t keyLength() const { return keyLength_; }

 private:
  struct Run;
  int SortMemory();
  int Spill();

  size_t keyLength_;
  size_t stride_;
  uint64_t memoryLimit_;
  std::string tempDirectory_;
  std::vector<uint8_t> data_;
  struct Item {
    uint64_t prefix;
    uint32_t index;
  };
  std::vector<Item> items_;
  std::vector<std::unique_ptr<Run>> runs_;
  uint64_t count_ = 0;
  bool finished_ = false;
  size_t memPos_ = 0;
  bool merging_ = false;
  std::vector<uint8_t> lastKey_;  // the entry Next gave from a run
};

}  // namespace engine
