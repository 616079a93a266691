// Bulk writer of a compound index: the keys of each tag arrive already in
// key order and are laid into full leaf pages, left to right, with the
// interior levels built above them as pages fill. Nothing is inserted key by
// key and only one page per tree level is held in memory, so keys can be
// streamed from an external sort.
//
// File layout: tag directory header at 0, its first page at 1024, then each
// tag's 1024-byte header followed by its pages, in the order the tags are
// written. All I/O is whole 512-byte pages at 512-aligned offsets, gathered
// into large writes.
//
// Thread safety: a Writer, its TagWriters and the file they write are used
// by one thread at a time. Ownership: the writer writes through a File it
// does not own, which must outlive it; it owns its page buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cdx_key.h"
#include "engine/cdx_status.h"
#include "platform/os/env.h"

namespace engine::cdx {

struct TagSpec {
  std::string name;           // at most 10 characters; stored upper case
  std::string keyExpression;  // text as given
  std::string forExpression;  // "" for none
  bool unique = false;        // a repeated key is refused with kDuplicateKey
  bool descending = false;    // flag only: keys are always stored ascending
  KeyType keyType = KeyType::kCharacter;
  uint16_t keyLength = 0;     // 1..240
  // The largest record number the tag may hold (the table's record count),
  // so every leaf page gets the same bit widths; 0 chooses them page by page.
  uint32_t maxRecNo = 0;
};

// Pull side of the writer, for feeding a tag from a sorter.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // Sets *end at the end; else key (keyLength bytes) and recNo.
  virtual Status Next(std::string_view* key, uint32_t* recNo, bool* end) = 0;
};

struct WriterOptions {
  size_t bufferBytes = 4 << 20;  // pages gathered before one write
};

class PageBuffer;
class TreeBuilder;

// One tag of a Writer: its 1024-byte header and then its pages, from
// where the tag before it ends.
class TagWriter {
 public:
  ~TagWriter();
  TagWriter(const TagWriter&) = delete;
  TagWriter& operator=(const TagWriter&) = delete;

  // Checks the tag as BeginTag does; *name gets its name in upper case.
  static Status Check(const TagSpec& tagSpec, std::string* name);
  Status Begin(const TagSpec& tagSpec);
  Status Add(const uint8_t* key, uint32_t recNo);  // as Writer::Add
  // The last key added (keyLength bytes); nullptr before the first.
  const uint8_t* lastKey() const;
  uint64_t keyCount() const { return keyCount_; }
  uint32_t headerOffset() const { return headerOffset_; }
  // Ends the tag; *end is the offset after its last page.
  Status End(uint64_t* end);

 private:
  friend class Writer;
  explicit TagWriter(PageBuffer* shared);

  PageBuffer* buffer_;
  std::unique_ptr<TreeBuilder> tree_;
  TagSpec spec_;
  uint32_t headerOffset_ = 0;
  uint16_t keyLength_ = 0;
  uint64_t keyCount_ = 0;
};

class Writer {
 public:
  // The file should be new or emptied; it is not synced or closed here.
  explicit Writer(platform::File* file, WriterOptions options = {});
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // One tag at a time: BeginTag, Add for every key in order (key bytes
  // then record number, record numbers from 1), EndTag. Tags may come in
  // any order; the directory is sorted by name.
  Status BeginTag(const TagSpec& tagSpec);
  Status Add(const uint8_t* key, uint32_t recNo);
  Status Add(std::string_view key, uint32_t recNo) {
    if (key.size() != keyLength_) return Status(kErrParam, "key of the wrong length");
    return Add(reinterpret_cast<const uint8_t*>(key.data()), recNo);
  }
  Status EndTag();
  // BeginTag, every key of the source, EndTag.
  Status WriteTag(const TagSpec& tagSpec, KeySource* source);
  // Takes the place of a tag laid out elsewhere: `bytes` from the end of
  // the file so far, at *offset (where a tag begun here would have gone).
  // The caller writes the tag's pages there.
  Status PlaceTag(const std::string& name, uint64_t bytes, uint32_t* offset);

  // Writes the tag directory and everything still buffered.
  Status Finish();

  uint64_t keyCount() const { return keyCount_; }   // of the current or last tag
  // The last key added to the current tag (keyLength bytes); nullptr before the first.
  const uint8_t* lastKey() const;
  uint64_t fileSize() const;                         // bytes allocated so far

 private:
  struct DoneTag {
    std::string name;
    uint32_t headerOffset;
  };

  Status Fail(Status s);
  bool NameTaken(const std::string& name) const;

  std::unique_ptr<PageBuffer> buffer_;
  std::unique_ptr<TagWriter> tag_;
  uint16_t keyLength_ = 0;
  uint64_t keyCount_ = 0;
  std::vector<DoneTag> done_;
  Status failed_;  // the first failure sticks: later calls return it
  bool finished_ = false;
};

}  // namespace engine::cdx
