// The pages of one tag planned from its sorted entries before any is laid
// out, so that threads can lay out any of them apart, in any order: the same
// bytes, page for page, as TagWriter writes for the same keys.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/cdx_format.h"
#include "engine/cdx_writer.h"

namespace engine::cdx {

// The tag's units are its 1024-byte header (unit 0) and then its pages, in
// the order TagWriter allocates them (units 1 on, 512 bytes each).
//
// Thread safety: Scan may run on several threads at once for ranges apart;
// Finish on one; after Place, LayOut may run on several threads at once.
// Ownership: the entries are the caller's and must outlive the plan.
class TagPlan {
 public:
  // entries: count entries in key order, each the key's tagSpec.keyLength bytes
  // and then the record number big-endian (as KeySorter holds them), every
  // record number from 1 to tagSpec.maxRecNo (0 for a table of none). unique:
  // refuseRepeats fails a repeated key, else the first record of a key stays.
  TagPlan(const TagSpec& tagSpec, bool refuseRepeats, const uint8_t* entries, size_t count);
  TagPlan(const TagPlan&) = delete;
  TagPlan& operator=(const TagPlan&) = delete;

  size_t entryCount() const { return count_; }
  // Reads entries [first, first + n): their trailing fill, the bytes they
  // share with the entry before, repeats left out.
  void Scan(size_t first, size_t n);
  // Once every entry is scanned: the leaves and the pages above them. Fails
  // as TagWriter fails on the same tag (its checks, a refused repeat).
  Status Finish();
  // The bytes the tag takes: its header and its pages.
  uint64_t bytes() const { return kTagHeaderSize + uint64_t(pages()) * kPageSize; }
  size_t units() const { return 1 + pages(); }
  // Bytes of units [0, unit) from the tag's start.
  static uint64_t UnitStart(size_t unit) { return unit == 0 ? 0 : kTagHeaderSize + uint64_t(unit - 1) * kPageSize; }

  // Where the tag goes in the file.
  void Place(uint32_t offset) { offset_ = offset; }
  // Lays out units [first, end) into out, UnitStart(end) - UnitStart(first) bytes.
  Status LayOut(size_t first, size_t end, uint8_t* out) const;

 private:
  static constexpr uint8_t kLeftOut = 0xFF;         // dup_ of a repeat left out
  static constexpr uint32_t kInterior = 0x80000000u;  // units_: an interior page's index
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  struct Interior {
    uint32_t unit = 0;
    uint32_t left = kNone, right = kNone;  // units of the pages beside it on its level
    uint16_t attributes = 0;
    // Per child: the entry whose key and record number it carries (its
    // subtree's last), and the child's unit.
    std::vector<std::pair<uint32_t, uint32_t>> entries;
  };

  size_t pages() const { return units_.size(); }
  const uint8_t* Key(size_t i) const { return entries_ + i * stride_; }
  uint32_t Rec(size_t i) const { return Get32BE(entries_ + i * stride_ + keyLength_); }
  uint32_t Offset(uint32_t unit) const { return unit == kNone ? kNoPage : uint32_t(offset_ + UnitStart(unit)); }
  uint32_t Allocate(uint32_t kind);
  void PushUp(size_t level, uint32_t entry, uint32_t child);
  Status LayOutHeader(uint8_t* out) const;
  void LayOutLeaf(uint32_t leaf, uint8_t* page) const;
  void LayOutInterior(const Interior& p, uint8_t* page) const;

  TagSpec tag_;
  bool refuseRepeats_;
  const uint8_t* entries_;
  size_t count_;
  size_t keyLength_;
  size_t stride_;
  uint8_t fill_;
  LeafLayout layout_;
  std::vector<uint8_t> dup_, trail_;  // per entry
  std::atomic<size_t> firstRepeat_;   // the first repeat a unique tag meets; count_ when none
  std::atomic<bool> badRecord_{false};
  // Per leaf: its first entry (its range ends where the next leaf's begins)
  // and its last entry kept; its unit.
  std::vector<uint32_t> leafFirst_, leafLast_, leafUnit_;
  // Per page, in unit order from unit 1: a leaf's index, or kInterior | an
  // interior page's index.
  std::vector<uint32_t> units_;
  std::vector<Interior> interior_;
  std::vector<size_t> levels_;  // per interior level, from the leaves up: its current page
  uint32_t root_ = 0;
  uint32_t offset_ = 0;
};

}  // namespace engine::cdx
