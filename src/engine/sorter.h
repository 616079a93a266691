// Sorts fixed-length keys with their record numbers: in memory up to a
// limit, then in sorted runs spilled to temporary files (encrypted with a
// key that lives only in memory, since keys are client data) and merged.
//
// Thread safety: a KeySorter is used by one thread at a time, except that
// threads may fill the slots Slots gave out and sort the parts SplitSort gave
// out side by side, each their own. Ownership: the sorter owns its memory and
// the files of its spilled runs, which go with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/status.h"
#include "platform/os/env.h"

namespace engine {

class KeySorter {
 public:
  // memoryLimit bounds the bytes of keys held; tempDirectory "" means the Env's.
  KeySorter(size_t keyLength, uint64_t memoryLimit, std::string tempDirectory);
  ~KeySorter();
  KeySorter(const KeySorter&) = delete;
  KeySorter& operator=(const KeySorter&) = delete;

  // Room for this many entries up front (capped by the memory limit), so a
  // caller that knows the count saves the buffer's regrowth copies.
  void Reserve(uint64_t entries);
  Status Add(const uint8_t* key, uint32_t recno);
  // Room for n more entries in memory, to be filled by the caller exactly as
  // Add would (key bytes, then the record number big-endian), as if added
  // in that order; nullptr when they would pass the memory limit (then Add
  // them, which spills). Lets several threads fill one sorter's entries.
  uint8_t* Slots(size_t n);
  // Sorts the entries held in memory. It touches no file, so independent
  // sorters may do it on different threads; Finish does it when not done.
  void SortBuffered();
  // The same sort in parts that threads may take side by side: SplitSort
  // makes the first pass and gives the parts left; once SortOnePart has
  // sorted each of them the buffer is as SortBuffered leaves it.
  struct SortPart {
    size_t first = 0;  // entry index
    size_t count = 0;
    size_t depth = 0;  // bytes every entry of the part shares with the others
  };
  std::vector<SortPart> SplitSort();
  void SortOnePart(const SortPart& part);
  // Ends the adds; then Next gives the entries in key order, equal keys by
  // record number.
  Status Finish();
  // *end at the end; else key points at keyLength bytes valid until the next call.
  Status Next(const uint8_t** key, uint32_t* recno, bool* end);
  // After Finish, Next starts from the first entry again; for entries held
  // in memory only (none spilled), else kErrParam.
  Status Rewind();

  // The entries in key order, count() of them, each the key and then the
  // record number big-endian: once sorted in memory with none spilled, until
  // the sorter goes; else nullptr.
  const uint8_t* sortedEntries() const { return sorted_ && runs_.empty() ? data_.get() : nullptr; }
  bool finished() const { return finished_; }
  uint64_t count() const { return count_; }
  size_t runsSpilled() const { return runs_.size(); }
  size_t keyLength() const { return keyLength_; }

 private:
  struct Run;
  void SortMemory();
  Status Spill();
  // Merge sources: the spilled runs, then (index runs_.size()) the memory.
  const uint8_t* Head(size_t source) const;  // nullptr when the source is done
  Status Advance(size_t source);

  size_t keyLength_;
  size_t stride_;
  uint64_t memoryLimit_;
  std::string tempDirectory_;
  void SetCapacity(size_t bytes);  // keeps the entries held

  // Entries as key bytes then the record number big-endian, so one memcmp
  // over an entry orders by key and then record; sorted in place. Not
  // zeroed when allocated: only the first size_ bytes are ever read.
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  std::vector<std::unique_ptr<Run>> runs_;
  uint64_t count_ = 0;
  bool finished_ = false;
  bool sorted_ = false;  // the buffer is sorted; no more adds
  size_t memAt_ = 0;  // byte offset of the next entry Next gives from memory
  bool merging_ = false;
  std::vector<size_t> heap_;       // merge sources with entries left
  std::vector<uint8_t> lastKey_;  // the entry Next gave from a run
};

}  // namespace engine
