#include "engine/cdx_tag_plan.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/cdx_bytes.h"

namespace engine::cdx {

TagPlan::TagPlan(const TagSpec& tagSpec, bool refuseRepeats, const uint8_t* entries, size_t count)
    : tag_(tagSpec), refuseRepeats_(refuseRepeats), entries_(entries), count_(count), keyLength_(tagSpec.keyLength),
      stride_(size_t(tagSpec.keyLength) + 4), fill_(FillByte(tagSpec.keyType)),
      layout_(ChooseLeafLayout(tagSpec.keyLength, tagSpec.maxRecNo)), dup_(count), trail_(count), firstRepeat_(count) {}

void TagPlan::Scan(size_t first, size_t n) {
  const size_t len = keyLength_;
  bool bad = false;
  for (size_t i = first; i < first + n; ++i) {
    const uint8_t* key = Key(i);
    const uint32_t rec = Rec(i);
    bad = bad || rec == 0 || rec > tag_.maxRecNo;
    const size_t trail = TrailingFill(key, len, fill_);
    trail_[i] = uint8_t(trail);
    if (i == 0) {
      dup_[i] = 0;
      continue;
    }
    // The key kept before this one equals the entry before: a repeat left
    // out has the key of the one kept ahead of it.
    const size_t shared = SharedPrefix(key, Key(i - 1), len);
    if (shared == len && tag_.unique) {
      dup_[i] = kLeftOut;
      if (refuseRepeats_) {
        size_t seen = firstRepeat_.load();
        while (i < seen && !firstRepeat_.compare_exchange_weak(seen, i)) {
        }
      }
      continue;
    }
    dup_[i] = uint8_t(std::min(shared, len - trail));
  }
  if (bad) badRecord_ = true;
}

uint32_t TagPlan::Allocate(uint32_t kind) {
  units_.push_back(kind);
  return uint32_t(units_.size());
}

// As the tree builder pushes a finished child's last entry to the level
// above, starting that level's next page (and pushing its full page up)
// when the page is full; the pages get their units in the same order.
void TagPlan::PushUp(size_t level, uint32_t entry, uint32_t child) {
  if (levels_.size() < level) {
    Interior p;
    p.unit = Allocate(kInterior | uint32_t(interior_.size()));
    interior_.push_back(std::move(p));
    levels_.push_back(interior_.size() - 1);
  }
  size_t at = levels_[level - 1];
  if (interior_[at].entries.size() == InteriorCapacity(keyLength_)) {
    const uint32_t next = Allocate(kInterior | uint32_t(interior_.size()));
    interior_[at].right = next;
    const uint32_t last = interior_[at].entries.back().first;
    const uint32_t done = interior_[at].unit;
    Interior p;
    p.unit = next;
    p.left = done;
    interior_.push_back(std::move(p));
    levels_[level - 1] = interior_.size() - 1;
    PushUp(level + 1, last, done);
    at = levels_[level - 1];
  }
  interior_[at].entries.emplace_back(entry, child);
}

Status TagPlan::Finish() {
  std::string name;
  Status s = TagWriter::Check(tag_, &name);
  if (!s.ok()) return s;
  if (badRecord_) return Status(kErrParam, "record number past the tag's largest");
  if (firstRepeat_ < count_)
    return Status(kUnique, "tag " + tag_.name + ", record " + std::to_string(Rec(firstRepeat_)));

  // Leaves: filled key by key until the next would not fit, as the tree
  // builder fills them; a page's first key shares nothing.
  const size_t len = keyLength_;
  size_t n = 0, stored = 0;
  uint32_t last = 0;
  for (size_t i = 0; i < count_; ++i) {
    if (dup_[i] == kLeftOut) continue;
    size_t part = len - (n == 0 ? 0 : dup_[i]) - trail_[i];
    if (n > 0 && kLeafHeaderSize + (n + 1) * layout_.entryBytes + stored + part > kPageSize) {
      leafLast_.push_back(last);
      n = 0;
      stored = 0;
      part = len - trail_[i];
    }
    if (n == 0) leafFirst_.push_back(uint32_t(i));
    ++n;
    stored += part;
    last = uint32_t(i);
  }
  if (leafFirst_.empty()) leafFirst_.push_back(0);  // an empty tag is one empty leaf
  leafLast_.push_back(last);

  // Units in the builder's order: the first leaf, then each next leaf
  // before its predecessor is pushed up, then the last leaf pushed up and
  // every level's last page pushed to the one above it.
  const size_t leaves = leafFirst_.size();
  leafUnit_.resize(leaves);
  leafUnit_[0] = Allocate(0);
  for (size_t j = 0; j + 1 < leaves; ++j) {
    leafUnit_[j + 1] = Allocate(uint32_t(j + 1));
    PushUp(1, leafLast_[j], leafUnit_[j]);
  }
  if (levels_.empty()) {
    root_ = leafUnit_[0];
  } else {
    PushUp(1, leafLast_[leaves - 1], leafUnit_[leaves - 1]);
    for (size_t k = 1; k <= levels_.size(); ++k) {
      Interior& p = interior_[levels_[k - 1]];
      if (k == levels_.size()) {
        p.attributes = kAttrRoot;
        root_ = p.unit;
        break;
      }
      PushUp(k + 1, p.entries.back().first, p.unit);
    }
  }
  if (bytes() >= kNoPage) return Status(kErrWrite, "index file would pass 4 GiB");
  return Status::Ok();
}

Status TagPlan::LayOutHeader(uint8_t* out) const {
  TagHeader h;
  h.root = Offset(root_);
  h.keyLength = uint16_t(keyLength_);
  h.options = kOptCompact | kOptCompound | (tag_.unique ? kOptUnique : 0) | (tag_.forExpression.empty() ? 0 : kOptHasFor);
  h.descending = tag_.descending;
  h.keyExpression = tag_.keyExpression;
  h.forExpression = tag_.forExpression;
  return BuildTagHeader(h, out);
}

void TagPlan::LayOutLeaf(uint32_t leaf, uint8_t* page) const {
  const size_t len = keyLength_, leaves = leafFirst_.size();
  const size_t end = leaf + 1 < leaves ? leafFirst_[leaf + 1] : count_;
  LeafEntry entries[kMaxLeafEntries];
  size_t n = 0, stored = 0;
  for (size_t i = leafFirst_[leaf]; i < end; ++i) {
    if (dup_[i] == kLeftOut) continue;
    const uint8_t dup = n == 0 ? 0 : dup_[i];
    const size_t part = len - dup - trail_[i];
    // Stored key parts fill the page from its end down, in key order.
    stored += part;
    CopyKeyBytes(page + kPageSize - stored, Key(i) + dup, part);
    entries[n++] = LeafEntry{Rec(i), dup, trail_[i]};
  }
  NodeHeader node;
  node.attributes = uint16_t(kAttrLeaf | (leaves == 1 ? kAttrRoot : 0));
  node.keyCount = uint16_t(n);
  node.left = leaf > 0 ? Offset(leafUnit_[leaf - 1]) : kNoPage;
  node.right = leaf + 1 < leaves ? Offset(leafUnit_[leaf + 1]) : kNoPage;
  BuildLeafPage(node, layout_, entries, stored, page);
}

void TagPlan::LayOutInterior(const Interior& p, uint8_t* page) const {
  std::memset(page, 0, kPageSize);
  BuildNodeHeader(NodeHeader{p.attributes, uint16_t(p.entries.size()), Offset(p.left), Offset(p.right)}, page);
  uint8_t* at = page + kNodeHeaderSize;
  for (const auto& [entry, child] : p.entries) {
    std::memcpy(at, Key(entry), keyLength_);
    Put32BE(at + keyLength_, Rec(entry));
    Put32BE(at + keyLength_ + 4, Offset(child));
    at += keyLength_ + 8;
  }
}

Status TagPlan::LayOut(size_t first, size_t end, uint8_t* out) const {
  for (size_t u = first; u < end; ++u) {
    if (u == 0) {
      Status s = LayOutHeader(out);
      if (!s.ok()) return s;
      out += kTagHeaderSize;
      continue;
    }
    const uint32_t kind = units_[u - 1];
    if (kind & kInterior)
      LayOutInterior(interior_[kind & ~kInterior], out);
    else
      LayOutLeaf(kind, out);
    out += kPageSize;
  }
  return Status::Ok();
}

}  // namespace engine::cdx
