// Reading a compound index: the tag directory, each tag's header, ordered
// walks along the leaf chain, seeks down from the root and key counts.
// Every page is checked as it is read; a damaged file gives kCorrupt.
//
// Thread safety: a Reader and its Cursors are used by one thread at a time.
// Ownership: the Reader reads through a File it does not own, which must
// outlive it, and a Cursor through its Reader, which must outlive the Cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cdx_format.h"
#include "engine/cdx_status.h"
#include "platform/os/env.h"

namespace engine::cdx {

struct TagInfo {
  std::string name;  // as in the directory, trailing blanks removed
  uint32_t headerOffset = 0;
  TagHeader header;  // root, key length, options, expressions, descending

  uint16_t keyLength() const { return header.keyLength; }
  bool unique() const { return header.options & kOptUnique; }
  bool descending() const { return header.descending; }
  const std::string& keyExpression() const { return header.keyExpression; }
  const std::string& forExpression() const { return header.forExpression; }
};

class Reader {
 public:
  // Reads the directory and every tag header. The file must outlive the
  // reader; it is read in whole 512-byte pages only.
  static Status Open(platform::File* file, std::unique_ptr<Reader>* out);

  const std::vector<TagInfo>& tags() const { return tags_; }  // in name order
  const TagInfo* FindTag(std::string_view name) const;       // any letter case

  uint64_t fileSize() const { return fileSize_; }
  // Reads and decodes one page of a tree with this key length and fill.
  Status ReadPage(uint32_t offset, size_t keyLength, uint8_t fill, Page* out);

 private:
  explicit Reader(platform::File* file) : file_(file) {}
  platform::File* file_;
  uint64_t fileSize_ = 0;
  std::vector<TagInfo> tags_;
};

// A position in one tag. The fill byte restores trailing-compressed bytes:
// FillByte(key type) (the key type comes from the key expression, which the
// file does not record). Keys are stored ascending; a descending tag is
// walked with Last and Prev.
class Cursor {
 public:
  Cursor(Reader* reader, const TagInfo& tag, uint8_t fill);

  Status First();
  Status Last();
  Status Next();  // past the end: valid() turns false
  Status Prev();
  // To the first entry whose key is >= key (compared over key's length, so a
  // shorter key seeks a prefix) and, among equal keys, whose record number
  // is >= recNo. *found says whether that entry's key equals key.
  Status Seek(std::string_view key, uint32_t recNo = 0, bool* found = nullptr);

  bool valid() const { return index_ < page_.count(); }
  std::string_view key() const { return page_.key(index_, keyLength_); }
  uint32_t recNo() const { return page_.recNos[index_]; }

 private:
  Status LoadLeaf(uint32_t offset);
  Status Descend(bool toLast);
  Status Step(uint32_t offset, bool forward);
  friend Status CountKeys(Reader* reader, const TagInfo& tag, uint8_t fill, uint64_t* count);

  Reader* reader_;
  TagInfo tag_;
  size_t keyLength_;
  uint8_t fill_;
  Page page_;
  uint32_t pageOffset_ = kNoPage;
  size_t index_ = 0;
  uint64_t steps_ = 0;  // leaf pages visited this walk: bounds a looping chain
};

// Keys of a tag, by walking its leaf chain.
Status CountKeys(Reader* reader, const TagInfo& tag, uint8_t fill, uint64_t* count);

// What a full check of one tree found.
struct TreeCheck {
  uint64_t keys = 0;
  uint32_t levels = 0;
  uint32_t leafPages = 0;
  uint32_t interiorPages = 0;
};
// Checks the whole tree under a tag: attributes (root on the root only,
// leaf on the bottom level only), sibling links both ways on every level,
// interior entries equal to the last key of their child, key order, free
// byte counts and bit widths of every leaf. kCorrupt names the first fault.
Status CheckTree(Reader* reader, uint32_t root, size_t keyLength, uint8_t fill, TreeCheck* out);

}  // namespace engine::cdx
