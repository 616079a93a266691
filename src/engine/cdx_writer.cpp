#include "engine/cdx_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>

#include "engine/cdx_bytes.h"
#include "engine/cdx_format.h"

namespace engine::cdx {

// Pages go into one large buffer covering the newest part of the file and
// reach the file in one write when it fills. A page written after its part
// of the file has gone out (the upper levels finish last) is written alone.
class PageBuffer {
 public:
  // The buffer grows as pages come, up to the window: a small index does not
  // clear (and fault in) megabytes it never uses.
  PageBuffer(platform::File* file, size_t bytes) : file_(file), window_(WindowBytes(bytes)) {}

  uint64_t end() const { return end_; }

  Status Allocate(size_t bytes, uint32_t* offset) {
    if (end_ + bytes >= kNoPage) return Status(kErrWrite, "index file would pass 4 GiB");
    if (end_ + bytes > bufStart_ + window_) {
      Status s = Flush();
      if (!s.ok()) return s;
    }
    *offset = static_cast<uint32_t>(end_);
    end_ += bytes;
    if (end_ - bufStart_ > buf_.size() && end_ - bufStart_ <= window_)
      buf_.resize(std::min<size_t>(window_, std::max<size_t>(size_t(end_ - bufStart_), 2 * buf_.size())), 0);
    return Status::Ok();
  }

  // Room for bytes written elsewhere: what is buffered goes out first.
  Status Skip(uint64_t bytes) {
    if (end_ + bytes >= kNoPage) return Status(kErrWrite, "index file would pass 4 GiB");
    Status s = Flush();
    if (!s.ok()) return s;
    end_ += bytes;
    // The window restarts behind the skipped bytes, so no later Flush writes over them.
    bufStart_ = end_;
    return Status::Ok();
  }

  Status Write(uint32_t offset, const uint8_t* data, size_t n) {
    // Only pages still inside the window can be changed in memory. Once Flush has moved bufStart_
    // on, an earlier offset, such as that of a tag header or an upper-level page, goes straight to
    // the file.
    if (offset >= bufStart_ && offset + n <= end_) {
      std::memcpy(buf_.data() + (offset - bufStart_), data, n);
      return Status::Ok();
    }
    return Check(file_->WriteAt(offset, data, n));
  }

  Status Flush() {
    if (end_ > bufStart_) {
      size_t n = static_cast<size_t>(end_ - bufStart_);
      Status s = Check(file_->WriteAt(bufStart_, buf_.data(), n));
      if (!s.ok()) return s;
      // Flush also sends pages that were allocated but not yet written. Zeroing keeps old bytes of
      // the previous window from going out in their place; their real contents follow later as
      // single writes.
      std::memset(buf_.data(), 0, n);
      // The disk starts on the pages written so far: the sync after the
      // last tag then waits for little more than its pages.
      file_->WriteBehind();
    }
    bufStart_ = end_;
    return Status::Ok();
  }

 private:
  // Rounds down to whole pages with a floor of 8: 5000 bytes give 9 pages or 4608 bytes, 1000
  // bytes give 8 pages or 4096.
  static size_t WindowBytes(size_t bytes) { return std::max<size_t>(bytes / kPageSize, 8) * kPageSize; }
  static Status Check(const platform::Status& s) {
    return s.ok() ? Status::Ok() : Status::FromEnv(kErrWrite, s);
  }

  platform::File* file_ = nullptr;
  size_t window_;
  std::vector<uint8_t> buf_;  // zero past what is buffered
  // File offset of the first byte in buf_. Bytes from here to end_ are still waiting in memory;
  // the two are equal when nothing is.
  uint64_t bufStart_ = 0;
  uint64_t end_ = 0;
};

// One tree, built bottom-up from keys in order: the current leaf page and
// the current page of every interior level. A page gets its offset when it
// is started, so the page before it on its level can link to it.
class TreeBuilder {
 public:
  // recHint is a record number the leaf layout must have room for even if no key reaches it. A
  // firstOffset other than 0 fixes the place of the first page; 0 takes it from the buffer like
  // the others.
  TreeBuilder(PageBuffer* buffer, size_t keyLength, uint8_t fill, uint32_t recHint, uint32_t firstOffset)
      : buffer_(buffer), keyLength_(keyLength), fill_(fill), recHint_(recHint),
        firstOffset_(firstOffset) {
    lastKey_.assign(keyLength, 0);
  }

  bool empty() const { return keys_ == 0; }
  const uint8_t* lastKey() const { return lastKey_.data(); }
  uint32_t lastRec() const { return lastRec_; }

  // Must run before the first Add, and also for a tree that stays empty, since Finish writes the
  // leaf at this offset.
  Status Start() { return NewPage(&leafOffset_); }

  // shared: how many leading bytes key has in common with lastKey() (any
  // value when the tree is empty).
  Status Add(const uint8_t* key, uint32_t rec, size_t shared) {
    size_t trail = TrailingFill(key, keyLength_, fill_);
    // Capping at keyLength_ - trail keeps the two counts from overlapping. With 10-byte keys, "AB"
    // and 8 blanks, blank fill and an equal key before it, trail is 8, dup is min(10, 2) = 2 and
    // no key bytes are stored.
    size_t dup = entryCount_ == 0 ? 0 : std::min(shared, keyLength_ - trail);
    uint32_t maxRec = std::max({maxRec_, rec, recHint_});
    if (maxRec != layoutRec_) {  // the widths change only with the largest record number
      layout_ = ChooseLeafLayout(keyLength_, maxRec);
      layoutRec_ = maxRec;
    }
    const LeafLayout& l = layout_;
    // Entries grow from the front and key parts from the end, so the page is full when they would
    // meet. All entries are counted at the current width, because one larger record number can
    // widen every entry on the page.
    size_t need = kLeafHeaderSize + (entryCount_ + 1) * l.entryBytes + storedBytes_ + (keyLength_ - dup - trail);
    if (need > kPageSize) {
      uint32_t next = 0;
      // The next page is allocated first because the finished leaf must carry its offset as right
      // link. lastKey_ and lastRec_ still describe the finished leaf here, as the new key is
      // copied only further down.
      Status s = NewPage(&next);
      if (s.ok()) s = WriteLeaf(kAttrLeaf, next);
      if (s.ok()) s = PushUp(1, lastKey_.data(), lastRec_, leafOffset_);
      if (!s.ok()) return s;
      leftOffset_ = leafOffset_;
      leafOffset_ = next;
      entryCount_ = 0;
      storedBytes_ = 0;
      // The new leaf chooses its widths from its own records and recHint_, not from those of the
      // leaf before.
      maxRec_ = 0;
      // The first key of a page has no key before it to borrow bytes from, so its shared part must
      // be stored too.
      dup = 0;
    }
    entries_[entryCount_++] = LeafEntry{rec, static_cast<uint8_t>(dup), static_cast<uint8_t>(trail)};
    // Stored key parts fill the page from its end down, in key order.
    size_t len = keyLength_ - dup - trail;
    storedBytes_ += len;
    // A first part of 5 bytes lands at 507 to 511, and a next one of 3 bytes at 504 to 506.
    CopyKeyBytes(leaf_ + kPageSize - storedBytes_, key + dup, len);
    maxRec_ = std::max(maxRec_, rec);
    CopyKeyBytes(lastKey_.data(), key, keyLength_);
    lastRec_ = rec;
    ++keys_;
    return Status::Ok();
  }
  Status Add(const uint8_t* key, uint32_t rec) {
    return Add(key, rec, empty() ? 0 : SharedPrefix(key, lastKey_.data(), keyLength_));
  }

  Status Finish(uint32_t* root) {
    // Without an interior level the single leaf is also the root, which covers the empty tree as
    // well.
    if (levels_.empty()) {
      *root = leafOffset_;
      return WriteLeaf(kAttrLeaf | kAttrRoot, kNoPage);
    }
    Status s = WriteLeaf(kAttrLeaf, kNoPage);
    if (s.ok()) s = PushUp(1, lastKey_.data(), lastRec_, leafOffset_);
    // Closes the last page of each level from the bottom up. PushUp may add a level on top, so the
    // size is read afresh each round; the level that is last when reached holds the root.
    for (size_t k = 1; s.ok() && k <= levels_.size(); ++k) {
      Level& lv = levels_[k - 1];
      if (k == levels_.size()) {
        *root = lv.offset;
        return WriteInterior(lv, kAttrRoot, kNoPage);
      }
      s = WriteInterior(lv, 0, kNoPage);
      if (s.ok()) {
        std::vector<uint8_t> last(LastEntry(lv), LastEntry(lv) + keyLength_ + 4);
        s = PushUp(k + 1, last.data(), Get32BE(last.data() + keyLength_), lv.offset);
      }
    }
    return s;
  }

 private:
  struct Level {
    uint32_t offset = 0;
    uint32_t left = kNoPage;
    std::vector<uint8_t> entries;  // key, record number, child: as stored
    size_t count = 0;
  };

  Status NewPage(uint32_t* offset) {
    // The fixed offset serves one page only, then is cleared so that later pages come from the
    // buffer.
    if (firstOffset_) {
      *offset = firstOffset_;
      firstOffset_ = 0;
      return Status::Ok();
    }
    return buffer_->Allocate(kPageSize, offset);
  }

  // An entry is the key, 4 bytes of record number and 4 of child offset: with 10-byte keys it
  // takes 18 bytes, and the third starts at 36. The level must hold at least one entry.
  const uint8_t* LastEntry(const Level& lv) const {
    return lv.entries.data() + (lv.count - 1) * (keyLength_ + 8);
  }

  // Writes the leaf page: the stored key parts are already in place at the
  // page's end; the header and the entries go in front of them.
  Status WriteLeaf(uint16_t attributes, uint32_t right) {
    // Chosen again rather than taken from layout_, which Add may already have widened for a record
    // number that goes to the next leaf.
    LeafLayout l = ChooseLeafLayout(keyLength_, std::max(maxRec_, recHint_));
    BuildLeafPage(NodeHeader{attributes, static_cast<uint16_t>(entryCount_), leftOffset_, right}, l, entries_,
                  storedBytes_, leaf_);
    return buffer_->Write(leafOffset_, leaf_, kPageSize);
  }

  Status WriteInterior(const Level& lv, uint16_t attributes, uint32_t right) {
    uint8_t page[kPageSize] = {};
    BuildNodeHeader(NodeHeader{attributes, static_cast<uint16_t>(lv.count), lv.left, right}, page);
    std::memcpy(page + kNodeHeaderSize, lv.entries.data(), lv.entries.size());
    return buffer_->Write(lv.offset, page, kPageSize);
  }

  // Adds the entry for a finished child to interior level k (1 = just above
  // the leaves), finishing that level's page first when it is full.
  Status PushUp(size_t k, const uint8_t* key, uint32_t rec, uint32_t child) {
    // A level starts with its first finished child, so k is at most one more than the levels
    // present.
    if (levels_.size() < k) {
      levels_.emplace_back();
      Status s = NewPage(&levels_.back().offset);
      if (!s.ok()) return s;
    }
    Level& lv = levels_[k - 1];
    if (lv.count == InteriorCapacity(keyLength_)) {
      uint32_t next = 0;
      Status s = NewPage(&next);
      if (s.ok()) s = WriteInterior(lv, 0, next);
      if (!s.ok()) return s;
      // Copied because the entries are cleared for the new page before the copy is pushed up. Key
      // and record number are enough; the child offset above is this page's own.
      std::vector<uint8_t> last(LastEntry(lv), LastEntry(lv) + keyLength_ + 4);
      uint32_t done = lv.offset;
      lv.left = done;
      lv.offset = next;
      lv.entries.clear();
      lv.count = 0;
      s = PushUp(k + 1, last.data(), Get32BE(last.data() + keyLength_), done);
      if (!s.ok()) return s;
    }
    Level& cur = levels_[k - 1];
    size_t at = cur.entries.size();
    cur.entries.resize(at + keyLength_ + 8);
    std::memcpy(cur.entries.data() + at, key, keyLength_);
    Put32BE(cur.entries.data() + at + keyLength_, rec);
    Put32BE(cur.entries.data() + at + keyLength_ + 4, child);
    ++cur.count;
    return Status::Ok();
  }

  PageBuffer* buffer_;
  size_t keyLength_;
  uint8_t fill_;
  uint32_t recHint_;
  uint32_t firstOffset_;
  // The leaf page being filled.
  uint32_t leafOffset_ = 0;
  uint32_t leftOffset_ = kNoPage;
  LeafEntry entries_[kMaxLeafEntries];
  size_t entryCount_ = 0;
  uint8_t leaf_[kPageSize] = {};  // the page being filled: stored key parts at its end
  size_t storedBytes_ = 0;
  uint32_t maxRec_ = 0;
  LeafLayout layout_;
  uint32_t layoutRec_ = 0;  // the record number layout_ was chosen for (records start at 1)
  // The last key in full, since the leaf holds only the part that is neither shared nor fill. It
  // outlives a page change and serves the next comparison.
  std::vector<uint8_t> lastKey_;
  uint32_t lastRec_ = 0;
  uint64_t keys_ = 0;
  // A deque keeps references to its levels valid when a recursive PushUp appends another.
  std::deque<Level> levels_;
};

namespace {

// Gives the name in capitals, so "Name_1" becomes "NAME_1" and names differing only in letter case
// count as the same tag. On failure upper may be left partly filled.
Status CheckTagName(const std::string& name, std::string* upper) {
  if (name.empty() || name.size() > kMaxTagNameLength)
    return Status(kErrParam, "tag name must have 1 to 10 characters: \"" + name + "\"");
  upper->clear();
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return Status(kErrParam, "tag name holds a character other than letters, digits and _");
    *upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return Status::Ok();
}

}  // namespace

TagWriter::TagWriter(PageBuffer* shared) : buffer_(shared) {}

TagWriter::~TagWriter() = default;

Status TagWriter::Check(const TagSpec& tagSpec, std::string* name) {
  Status s = CheckTagName(tagSpec.name, name);
  if (!s.ok()) return s;
  // The upper limit also lets a leaf entry hold its duplicate and trailing counts in one byte
  // each.
  if (tagSpec.keyLength == 0 || tagSpec.keyLength > kMaxKeyLength)
    return Status(kErrParam, "key length must be 1 to 240 bytes");
  if (tagSpec.keyExpression.empty()) return Status(kErrParam, "empty key expression");
  if (tagSpec.keyExpression.size() + tagSpec.forExpression.size() + 2 > kExpressionPoolSize)
    return Status(kErrParam, "key and FOR expressions are too long for a tag header");
  return Status::Ok();
}

Status TagWriter::Begin(const TagSpec& tagSpec) {
  std::string name;
  Status s = Check(tagSpec, &name);
  if (!s.ok()) return s;
  spec_ = tagSpec;
  spec_.name = name;
  keyLength_ = tagSpec.keyLength;
  keyCount_ = 0;
  // Taken before the tree's first page, so the header stands directly ahead of the tag's pages.
  s = buffer_->Allocate(kTagHeaderSize, &headerOffset_);
  if (!s.ok()) return s;
  tree_ = std::make_unique<TreeBuilder>(buffer_, keyLength_, FillByte(tagSpec.keyType), tagSpec.maxRecNo, 0);
  return tree_->Start();
}

const uint8_t* TagWriter::lastKey() const { return tree_ && !tree_->empty() ? tree_->lastKey() : nullptr; }

Status TagWriter::Add(const uint8_t* key, uint32_t recNo) {
  if (!tree_) return Status(kErrParam, "no tag begun");
  if (recNo == 0) return Status(kErrParam, "record number 0");
  // One pass over the key and the last one gives both the order check and
  // the leaf's duplicate count.
  size_t shared = 0;
  if (!tree_->empty()) {
    const uint8_t* last = tree_->lastKey();
    shared = SharedPrefix(key, last, keyLength_);
    bool equal = shared == keyLength_;
    if (equal && spec_.unique) return Status(kUnique, "key repeats in unique tag " + spec_.name);
    // When the keys differ, shared is the index of the first differing byte and so within the key.
    // Equal keys need rising record numbers: the same key with record 5 and then 3 is refused, as
    // is 5 twice.
    if ((!equal && key[shared] < last[shared]) || (equal && recNo <= tree_->lastRec()))
      return Status(kErrParam, "keys out of order in tag " + spec_.name);
  }
  ++keyCount_;
  return tree_->Add(key, recNo, shared);
}

Status TagWriter::End(uint64_t* end) {
  if (!tree_) return Status(kErrParam, "no tag begun");
  uint32_t root = 0;
  Status s = tree_->Finish(&root);
  // Dropped even when Finish fails, so a second End reports that no tag is begun.
  tree_.reset();
  if (!s.ok()) return s;
  TagHeader h;
  h.root = root;
  h.keyLength = keyLength_;
  h.options = kOptCompact | kOptCompound | (spec_.unique ? kOptUnique : 0) |
              (spec_.forExpression.empty() ? 0 : kOptHasFor);
  h.descending = spec_.descending;
  h.keyExpression = spec_.keyExpression;
  h.forExpression = spec_.forExpression;
  uint8_t buf[kTagHeaderSize];
  s = BuildTagHeader(h, buf);
  if (s.ok()) s = buffer_->Write(headerOffset_, buf, kTagHeaderSize);
  if (!s.ok()) return s;
  if (end) *end = buffer_->end();
  return Status::Ok();
}

// Takes the directory's space at offset 0 before any tag can. A constructor returns no status, so
// a failure waits in failed_ for the next call.
Writer::Writer(platform::File* file, WriterOptions options)
    : buffer_(std::make_unique<PageBuffer>(file, options.bufferBytes)) {
  uint32_t at = 0;
  // The directory's header and first page, written by Finish.
  failed_ = buffer_->Allocate(kTagHeaderSize + kPageSize, &at);
}

Writer::~Writer() = default;

uint64_t Writer::fileSize() const { return buffer_->end(); }

const uint8_t* Writer::lastKey() const { return tag_ ? tag_->lastKey() : nullptr; }

// Keeps the first failure for later calls to return, and hands back the status it was given; an ok
// status passes through unchanged.
Status Writer::Fail(Status s) {
  if (!s.ok() && failed_.ok()) failed_ = s;
  return s;
}

// Expects a name already in capitals, as done_ holds them.
bool Writer::NameTaken(const std::string& name) const {
  for (const DoneTag& d : done_)
    if (d.name == name) return true;
  return false;
}

Status Writer::BeginTag(const TagSpec& tagSpec) {
  if (!failed_.ok()) return failed_;
  if (finished_) return Status(kErrParam, "index already finished");
  if (tag_) return Status(kErrParam, "previous tag not ended");
  std::string name;
  Status s = TagWriter::Check(tagSpec, &name);
  // Refused arguments are returned without Fail, so the caller may begin another tag; a failure
  // while beginning the tag does stick.
  if (!s.ok()) return s;
  if (NameTaken(name)) return Status(kErrParam, "tag name repeats: " + name);
  keyLength_ = tagSpec.keyLength;
  keyCount_ = 0;
  tag_.reset(new TagWriter(buffer_.get()));
  return Fail(tag_->Begin(tagSpec));
}

Status Writer::Add(const uint8_t* key, uint32_t recNo) {
  if (!failed_.ok()) return failed_;
  if (!tag_) return Status(kErrParam, "no tag begun");
  if (recNo == 0) return Status(kErrParam, "record number 0");
  Status s = tag_->Add(key, recNo);
  keyCount_ = tag_->keyCount();
  // A repeated key in a unique tag or a key out of order ends the whole index, not just this tag.
  if (!s.ok()) Fail(s);
  return s;
}

Status Writer::EndTag() {
  if (!failed_.ok()) return failed_;
  if (!tag_) return Status(kErrParam, "no tag begun");
  Status s = tag_->End(nullptr);
  // Name and offset are copied out because the reset below destroys their owner.
  const DoneTag done{tag_->spec_.name, tag_->headerOffset()};
  tag_.reset();
  if (!s.ok()) return Fail(s);
  done_.push_back(done);
  return Status::Ok();
}

// Reserves room for a tag whose bytes the caller writes to the file itself, starting at *offset.
// The directory will list it from now on. As the first tag, 2048 bytes go at 1536, after the
// directory's 1024-byte header and 512-byte page, and the next tag starts at 3584.
Status Writer::PlaceTag(const std::string& name, uint64_t bytes, uint32_t* offset) {
  if (!failed_.ok()) return failed_;
  if (finished_) return Status(kErrParam, "index already finished");
  if (tag_) return Status(kErrParam, "previous tag not ended");
  std::string upper;
  Status s = CheckTagName(name, &upper);
  if (!s.ok()) return s;
  if (NameTaken(upper)) return Status(kErrParam, "tag name repeats: " + upper);
  const uint64_t at = buffer_->end();
  s = buffer_->Skip(bytes);
  if (!s.ok()) return Fail(s);
  *offset = static_cast<uint32_t>(at);
  done_.push_back(DoneTag{upper, *offset});
  keyCount_ = 0;
  return Status::Ok();
}

Status Writer::WriteTag(const TagSpec& tagSpec, KeySource* source) {
  Status s = BeginTag(tagSpec);
  while (s.ok()) {
    std::string_view key;
    uint32_t rec = 0;
    bool end = false;
    s = source->Next(&key, &rec, &end);
    if (!s.ok()) {
      // An error from the source has not passed through Add, so it is recorded here.
      Fail(s);
      break;
    }
    if (end) return EndTag();
    s = Add(key, rec);
  }
  return s;
}

Status Writer::Finish() {
  if (!failed_.ok()) return failed_;
  if (finished_) return Status::Ok();
  if (tag_) return Status(kErrParam, "last tag not ended");
  std::vector<DoneTag> sorted = done_;
  // The tree needs ascending keys. A blank sorts below letters, digits and _, so names keep this
  // order once padded with blanks.
  std::sort(sorted.begin(), sorted.end(), [](const DoneTag& a, const DoneTag& b) { return a.name < b.name; });
  uint32_t maxOffset = 0;
  // Directory entries carry header offsets where other tags carry record numbers, so the largest
  // offset decides the width of the leaf entries.
  for (const DoneTag& d : sorted) maxOffset = std::max(maxOffset, d.headerOffset);
  TreeBuilder dir(buffer_.get(), kDirectoryKeyLength, ' ', maxOffset, kDirectoryRootOffset);
  Status s = dir.Start();
  for (size_t i = 0; s.ok() && i < sorted.size(); ++i) {
    std::string key = CharacterKey(sorted[i].name, kDirectoryKeyLength);
    s = dir.Add(reinterpret_cast<const uint8_t*>(key.data()), sorted[i].headerOffset);
  }
  uint32_t root = 0;
  if (s.ok()) s = dir.Finish(&root);
  TagHeader h;
  h.root = root;
  h.keyLength = kDirectoryKeyLength;
  h.options = kOptCompact | kOptCompound | kOptStructure;
  uint8_t buf[kTagHeaderSize];
  if (s.ok()) s = BuildTagHeader(h, buf);
  if (s.ok()) s = buffer_->Write(0, buf, kTagHeaderSize);
  if (s.ok()) s = buffer_->Flush();
  if (!s.ok()) return Fail(s);
  // Set only after the flush succeeds; from then on a repeated Finish does nothing and new tags
  // are refused.
  finished_ = true;
  return Status::Ok();
}

}  // namespace engine::cdx
