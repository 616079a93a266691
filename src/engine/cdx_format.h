// The on-disk layout of a compound index: 512-byte pages, 1024-byte tag
// headers, interior pages of full keys and compressed leaf pages. Every
// parse checks its bounds so that a damaged file is an error, not a crash.
// Free functions over caller's buffers: safe from any thread.
//
// Integers are little-endian unless marked BE. Offsets are byte offsets from
// the start of the plain content (an encrypted file's crypto page before it
// is the index file's: index_file.h), pages at multiples of 512.
//
// Tag header, 1024 bytes (ParseTagHeader, BuildTagHeader); the tag
// directory's at offset 0, each tag's where the directory points:
//   0    4   offset of the root page
//   4    4   offset of the first free page, 0 or -1 for none
//   8    4   update counter
//   12   2   key length, 1..240
//   14   1   options (kOpt...): 0x01 unique, 0x08 has FOR, 0x20 compact,
//            0x40 compound, 0x80 structure; a tag 0x60 plus its own bits,
//            the directory 0xE0
//   15   1   signature, 1
//   16   486 reserved, zero
//   502  2   0 ascending, 1 descending (a flag: keys are stored ascending)
//   504  2   FOR expression: offset in the pool
//   506  2   FOR expression: length with its NUL (1 for none)
//   508  2   key expression: offset in the pool
//   510  2   key expression: length with its NUL
//   512  512 expression pool: key text, NUL, FOR text, NUL
//
// Tag directory: a tree like a tag's (key length 10, blank fill, root page
// at kDirectoryRootOffset) whose keys are the tag names, upper case and in
// ascending order, and whose "record number" is the offset of that tag's
// header.
//
// Every page starts with a node header, 12 bytes (ParseNodeHeader):
//   0    2   attributes: 0 interior, 1 root, 2 leaf, 3 root and leaf
//   2    2   keys in the page
//   4    4   the page to the left on its level, or -1 (kNoPage)
//   8    4   the page to the right on its level, or -1
//
// Interior page (DecodePage; the writer's TreeBuilder): from offset 12,
// keyCount entries of keyLength + 8 bytes (InteriorCapacity):
//   0          keyLength  the greatest key of the child's subtree, full length
//   keyLength  4 BE       its record number
//   +4         4 BE       offset of the child page
//
// Leaf page (DecodePage, BuildLeafPage), compressed:
//   12   2   free bytes: between the last entry and the stored key bytes
//   14   4   record number mask, 2^R - 1
//   18   1   duplicate count mask, 2^D - 1
//   19   1   trail count mask, 2^T - 1
//   20   1   R, bits of the record number
//   21   1   D, bits of the duplicate count
//   22   1   T, bits of the trail count
//   23   1   N, bytes of one entry (R + D + T = 8N; ChooseLeafLayout)
//   24   N*keyCount  the entries, in key order; each one N-byte number
//            value = recno | dup << R | trail << (R + D)
//            recno: the key's record number (bits 0..R-1)
//            dup:   leading bytes it shares with the key before it on the
//                   page, 0 for the first (bits R..R+D-1)
//            trail: trailing fill bytes (blank for character keys, else 0)
//                   it ends in (bits R+D..R+D+T-1)
//   ...  zeros, then the stored key parts (keyLength - dup - trail bytes
//        each) laid from the page's end backwards in key order: the first
//        key's part ends at byte 512, the next where it starts
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cdx_key.h"
#include "engine/cdx_status.h"

namespace engine::cdx {

inline constexpr size_t kPageSize = 512;
inline constexpr size_t kTagHeaderSize = 1024;
inline constexpr size_t kNodeHeaderSize = 12;
inline constexpr size_t kLeafHeaderSize = 24;
inline constexpr size_t kExpressionPoolSize = 512;
inline constexpr uint32_t kNoPage = 0xFFFFFFFFu;  // sibling link "none" (-1)
inline constexpr size_t kMaxTagNameLength = 10;
inline constexpr size_t kDirectoryKeyLength = 10;
inline constexpr uint32_t kDirectoryRootOffset = 1024;  // first page after its header

// Page attributes.
inline constexpr uint16_t kAttrRoot = 1;
inline constexpr uint16_t kAttrLeaf = 2;

// Tag header option bits.
inline constexpr uint8_t kOptUnique = 0x01;
inline constexpr uint8_t kOptHasFor = 0x08;
inline constexpr uint8_t kOptCompact = 0x20;
inline constexpr uint8_t kOptCompound = 0x40;
inline constexpr uint8_t kOptStructure = 0x80;

struct TagHeader {
  uint32_t root = 0;
  uint32_t freeList = 0;
  uint32_t version = 0;
  uint16_t keyLength = 0;
  uint8_t options = 0;
  bool descending = false;
  std::string keyExpression;
  std::string forExpression;
};

// Parses 1024 bytes; fileSize bounds the root offset.
Status ParseTagHeader(const uint8_t* buf, uint64_t fileSize, TagHeader* out);
// Fills 1024 bytes. Fails when the expressions do not fit the pool.
Status BuildTagHeader(const TagHeader& header, uint8_t* buf);

struct NodeHeader {
  uint16_t attributes = 0;
  uint16_t keyCount = 0;
  uint32_t left = kNoPage;
  uint32_t right = kNoPage;
};
NodeHeader ParseNodeHeader(const uint8_t* page);
void BuildNodeHeader(const NodeHeader& header, uint8_t* page);

// Bit widths of a leaf page's key entries.
struct LeafLayout {
  uint8_t recBits = 0;
  uint8_t dupBits = 0;
  uint8_t trailBits = 0;
  uint8_t entryBytes = 0;
};
// Duplicate and trailing counts wide enough for the key length, the record
// number wide enough for maxRecNo, in the fewest whole bytes (at least 3).
LeafLayout ChooseLeafLayout(size_t keyLength, uint32_t maxRecNo);

// One key of a leaf page: its record number, the bytes it shares with the
// key before it on the page (0 for the first) and its trailing fill bytes.
struct LeafEntry {
  uint32_t rec;
  uint8_t dup;
  uint8_t trail;
};
// A leaf page at most 162 entries hold (three bytes each at the least).
inline constexpr size_t kMaxLeafEntries = (kPageSize - kLeafHeaderSize) / 3;
// Lays out a leaf page in front of its stored key parts, which are already
// in place in its last storedBytes bytes: the header, the bit widths and
// node.keyCount entries, zeros between them and the key parts.
void BuildLeafPage(const NodeHeader& node, const LeafLayout& l, const LeafEntry* entries, size_t storedBytes,
                   uint8_t* page);

// A decoded page. Leaf keys are expanded to full length, one after another
// in keys (keyCount * keyLength bytes).
struct Page {
  NodeHeader node;
  bool leaf = false;
  std::string keys;
  std::vector<uint32_t> recNos;
  std::vector<uint32_t> children;  // interior pages only
  // Leaf pages only: the header's values, as stored.
  uint16_t freeBytes = 0;
  LeafLayout layout;
  size_t usedBytes = 0;  // header, entries and stored key bytes

  size_t count() const { return recNos.size(); }
  std::string_view key(size_t i, size_t keyLength) const {
    return std::string_view(keys).substr(i * keyLength, keyLength);
  }
};

// Decodes a 512-byte page of a tree with this key length; fileSize bounds
// child and sibling offsets.
Status DecodePage(const uint8_t* page, size_t keyLength, uint8_t fill, uint64_t fileSize, Page* out);

// Interior entries that fit one page.
inline size_t InteriorCapacity(size_t keyLength) {
  return (kPageSize - kNodeHeaderSize) / (keyLength + 8);
}

// Little- and big-endian helpers for the layout code.
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint32_t Get32BE(const uint8_t* p) {
  return uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24;
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put32BE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[3 - i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace engine::cdx
