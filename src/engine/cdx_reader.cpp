#include "engine/cdx_reader.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace engine::cdx {
namespace {

// Deep enough for 2^32 keys of 240 bytes (two entries per interior page).
constexpr int kMaxDepth = 40;

TagInfo DirectoryInfo(const TagHeader& h) {
  TagInfo t;
  t.name = "";
  t.headerOffset = 0;
  t.header = h;
  return t;
}

std::string TrimName(std::string_view key) {
  size_t end = key.size();
  while (end > 0 && (key[end - 1] == ' ' || key[end - 1] == '\0')) --end;
  return std::string(key.substr(0, end));
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Status Reader::Open(platform::File* file, std::unique_ptr<Reader>* out) {
  std::unique_ptr<Reader> r(new Reader(file));
  platform::Status ps = file->Size(&r->fileSize_);
  if (!ps.ok()) return Status::FromEnv(kErrLength, ps);
  if (r->fileSize_ < kTagHeaderSize + kPageSize) return Corrupt("index file too short");
  uint8_t buf[kTagHeaderSize];
  ps = file->ReadExact(0, buf, kTagHeaderSize);
  if (!ps.ok()) return Status::FromEnv(kErrRead, ps);
  TagHeader dirHeader;
  Status s = ParseTagHeader(buf, r->fileSize_, &dirHeader);
  if (!s.ok()) return Status(s.code(), "tag directory: " + s.message());
  if (!(dirHeader.options & kOptStructure)) return Corrupt("tag directory header lacks its structure flag");

  Cursor dir(r.get(), DirectoryInfo(dirHeader), ' ');
  std::set<uint32_t> seen;
  for (s = dir.First(); s.ok() && dir.valid(); s = dir.Next()) {
    TagInfo t;
    t.name = TrimName(dir.key());
    t.headerOffset = dir.recNo();
    if (t.name.empty()) return Corrupt("tag directory holds an empty name");
    if (t.headerOffset % kPageSize != 0 || t.headerOffset < kTagHeaderSize ||
        uint64_t{t.headerOffset} + kTagHeaderSize > r->fileSize_)
      return Corrupt("tag " + t.name + ": header lies outside the file");
    if (!seen.insert(t.headerOffset).second) return Corrupt("two tags share one header");
    ps = file->ReadExact(t.headerOffset, buf, kTagHeaderSize);
    if (!ps.ok()) return Status::FromEnv(kErrRead, ps);
    Status hs = ParseTagHeader(buf, r->fileSize_, &t.header);
    if (!hs.ok()) return Status(hs.code(), "tag " + t.name + ": " + hs.message());
    r->tags_.push_back(std::move(t));
  }
  if (!s.ok()) return Status(s.code(), "tag directory: " + s.message());
  *out = std::move(r);
  return Status::Ok();
}

const TagInfo* Reader::FindTag(std::string_view name) const {
  for (const TagInfo& t : tags_)
    if (EqualNoCase(t.name, name)) return &t;
  return nullptr;
}

Status Reader::ReadPage(uint32_t offset, size_t keyLength, uint8_t fill, Page* out) {
  if (offset % kPageSize != 0 || offset < kPageSize || uint64_t{offset} + kPageSize > fileSize_)
    return Corrupt("page offset lies outside the file");
  uint8_t page[kPageSize];
  platform::Status ps = file_->ReadExact(offset, page, kPageSize);
  if (!ps.ok()) return Status::FromEnv(kErrRead, ps);
  return DecodePage(page, keyLength, fill, fileSize_, out);
}

Cursor::Cursor(Reader* reader, const TagInfo& tag, uint8_t fill)
    : reader_(reader), tag_(tag), keyLength_(tag.header.keyLength), fill_(fill) {}

Status Cursor::LoadLeaf(uint32_t offset) {
  Status s = reader_->ReadPage(offset, keyLength_, fill_, &page_);
  if (!s.ok()) {
    page_ = Page();
    pageOffset_ = kNoPage;
    return s;
  }
  pageOffset_ = offset;
  if (!page_.leaf) {
    page_ = Page();
    return Corrupt("sibling of a leaf page is not a leaf");
  }
  return Status::Ok();
}

Status Cursor::Descend(bool toLast) {
  steps_ = 0;
  uint32_t offset = tag_.header.root;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) return Corrupt("tree deeper than any index can be");
    Status s = reader_->ReadPage(offset, keyLength_, fill_, &page_);
    if (!s.ok()) {
      page_ = Page();
      return s;
    }
    if (depth == 0 && !(page_.node.attributes & kAttrRoot)) {
      page_ = Page();
      return Corrupt("root page lacks its root attribute");
    }
    pageOffset_ = offset;
    if (page_.leaf) return Status::Ok();
    offset = toLast ? page_.children.back() : page_.children.front();
  }
}

Status Cursor::Step(uint32_t offset, bool forward) {
  if (++steps_ > reader_->fileSize() / kPageSize) return Corrupt("leaf chain loops");
  uint32_t from = pageOffset_;
  Status s = LoadLeaf(offset);
  if (!s.ok()) return s;
  if ((forward ? page_.node.left : page_.node.right) != from) {
    page_ = Page();
    return Corrupt("leaf sibling links disagree");
  }
  if (page_.count() == 0) {
    page_ = Page();
    return Corrupt("empty leaf page inside a tree");
  }
  index_ = forward ? 0 : page_.count() - 1;
  return Status::Ok();
}

Status Cursor::First() {
  index_ = 0;
  Status s = Descend(false);
  if (s.ok() && page_.count() == 0 && page_.node.right != kNoPage) s = Step(page_.node.right, true);
  return s;
}

Status Cursor::Last() {
  Status s = Descend(true);
  if (!s.ok()) return s;
  if (page_.count() == 0) {
    index_ = 0;
    if (page_.node.left != kNoPage) return Step(page_.node.left, false);
    return s;
  }
  index_ = page_.count() - 1;
  return s;
}

Status Cursor::Next() {
  if (!valid()) return Status::Ok();
  if (++index_ < page_.count()) return Status::Ok();
  if (page_.node.right == kNoPage) return Status::Ok();
  return Step(page_.node.right, true);
}

Status Cursor::Prev() {
  if (!valid()) return Status::Ok();
  if (index_ > 0) {
    --index_;
    return Status::Ok();
  }
  if (page_.node.left == kNoPage) {
    index_ = page_.count();
    return Status::Ok();
  }
  return Step(page_.node.left, false);
}

Status Cursor::Seek(std::string_view key, uint32_t recNo, bool* found) {
  if (found) *found = false;
  size_t m = std::min(key.size(), keyLength_);
  bool full = key.size() >= keyLength_;
  auto atOrAfter = [&](size_t i) {
    int c = std::memcmp(page_.keys.data() + i * keyLength_, key.data(), m);
    return c > 0 || (c == 0 && (!full || page_.recNos[i] >= recNo));
  };
  steps_ = 0;
  uint32_t offset = tag_.header.root;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) return Corrupt("tree deeper than any index can be");
    Status s = reader_->ReadPage(offset, keyLength_, fill_, &page_);
    if (!s.ok()) {
      page_ = Page();
      return s;
    }
    pageOffset_ = offset;
    size_t i = 0;
    while (i < page_.count() && !atOrAfter(i)) ++i;
    if (page_.leaf) {
      index_ = i;
      break;
    }
    if (i == page_.count()) {  // past the last key
      page_ = Page();
      index_ = 0;
      return Status::Ok();
    }
    offset = page_.children[i];
  }
  // The last key of a subtree bounds it, so the leaf holds the entry; a
  // leaf that does not is followed to the right.
  while (index_ == page_.count() && page_.node.right != kNoPage) {
    Status s = Step(page_.node.right, true);
    if (!s.ok()) return s;
    while (index_ < page_.count() && !atOrAfter(index_)) ++index_;
  }
  if (found && valid()) *found = std::memcmp(this->key().data(), key.data(), m) == 0;
  return Status::Ok();
}

Status CountKeys(Reader* reader, const TagInfo& tag, uint8_t fill, uint64_t* count) {
  *count = 0;
  Cursor c(reader, tag, fill);
  Status s = c.First();
  while (s.ok() && c.valid()) {
    *count += c.page_.count() - c.index_;
    c.index_ = c.page_.count() - 1;
    s = c.Next();
  }
  return s;
}

Status CheckTree(Reader* reader, uint32_t root, size_t keyLength, uint8_t fill, TreeCheck* out) {
  *out = TreeCheck();
  struct Expect {
    uint32_t offset;
    bool hasKey;
    std::string key;
    uint32_t rec;
  };
  std::vector<Expect> level{{root, false, {}, 0}};
  std::set<uint32_t> seen;
  std::string prevKey;
  uint32_t prevRec = 0;
  bool havePrev = false;
  Page page;
  for (uint32_t depth = 0;; ++depth) {
    if (depth > static_cast<uint32_t>(kMaxDepth)) return Corrupt("tree deeper than any index can be");
    std::vector<Expect> next;
    bool leafLevel = false;
    for (size_t i = 0; i < level.size(); ++i) {
      const Expect& e = level[i];
      std::string where = "page " + std::to_string(e.offset) + ": ";
      if (!seen.insert(e.offset).second) return Corrupt(where + "reached twice");
      Status s = reader->ReadPage(e.offset, keyLength, fill, &page);
      if (!s.ok()) return Status(s.code(), where + s.message());
      bool isRoot = page.node.attributes & kAttrRoot;
      if (isRoot != (depth == 0)) return Corrupt(where + "root attribute wrong");
      if (i == 0) leafLevel = page.leaf;
      if (page.leaf != leafLevel) return Corrupt(where + "leaves and interior pages mixed on one level");
      uint32_t wantLeft = i == 0 ? kNoPage : level[i - 1].offset;
      uint32_t wantRight = i + 1 == level.size() ? kNoPage : level[i + 1].offset;
      if (page.node.left != wantLeft || page.node.right != wantRight)
        return Corrupt(where + "sibling links wrong");
      if (page.count() == 0 && !(isRoot && page.leaf)) return Corrupt(where + "empty page");
      if (e.hasKey) {
        size_t last = page.count() - 1;
        if (page.key(last, keyLength) != e.key || page.recNos[last] != e.rec)
          return Corrupt(where + "parent entry is not the last key of its child");
      }
      if (page.leaf) {
        if (page.freeBytes != kPageSize - page.usedBytes) return Corrupt(where + "free byte count wrong");
        LeafLayout l = page.layout;
        uint32_t maxRec = 0;
        for (uint32_t r : page.recNos) maxRec = std::max(maxRec, r);
        if (l.recBits < 32 && (maxRec >> l.recBits) != 0) return Corrupt(where + "record bits too narrow");
        if ((1u << l.dupBits) <= keyLength || (1u << l.trailBits) <= keyLength)
          return Corrupt(where + "count bits too narrow for the key length");
        for (size_t k = 0; k < page.count(); ++k) {
          std::string_view key = page.key(k, keyLength);
          if (page.recNos[k] == 0) return Corrupt(where + "record number 0");
          if (havePrev) {
            int c = key.compare(prevKey);
            if (c < 0 || (c == 0 && page.recNos[k] <= prevRec)) return Corrupt(where + "keys out of order");
          }
          prevKey.assign(key);
          prevRec = page.recNos[k];
          havePrev = true;
        }
        ++out->leafPages;
        out->keys += page.count();
      } else {
        for (size_t k = 0; k < page.count(); ++k)
          next.push_back(Expect{page.children[k], true, std::string(page.key(k, keyLength)), page.recNos[k]});
        ++out->interiorPages;
      }
    }
    out->levels = depth + 1;
    if (leafLevel) return Status::Ok();
    level = std::move(next);
  }
}

}  // namespace engine::cdx
