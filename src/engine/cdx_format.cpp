#include "engine/cdx_format.h"

#include <bit>
#include <cstring>

namespace engine::cdx {
namespace {

bool ValidPageOffset(uint32_t offset, uint64_t fileSize) {
  return offset % kPageSize == 0 && offset >= kPageSize && uint64_t{offset} + kPageSize <= fileSize;
}

bool ValidLink(uint32_t offset, uint64_t fileSize) {
  return offset == kNoPage || ValidPageOffset(offset, fileSize);
}

// One NUL-ended text of the expression pool, bounds checked.
Status PoolText(const uint8_t* pool, uint16_t offset, uint16_t length, const char* what,
                std::string* out) {
  out->clear();
  if (length == 0) return Status::Ok();
  if (size_t{offset} + length > kExpressionPoolSize)
    return Corrupt(std::string(what) + " expression lies outside the tag header");
  const uint8_t* p = pool + offset;
  const void* nul = std::memchr(p, 0, length);
  if (!nul) return Corrupt(std::string(what) + " expression is not terminated");
  out->assign(reinterpret_cast<const char*>(p), static_cast<const uint8_t*>(nul) - p);
  return Status::Ok();
}

}  // namespace

Status ParseTagHeader(const uint8_t* buf, uint64_t fileSize, TagHeader* out) {
  TagHeader h;
  h.root = Get32(buf);
  h.freeList = Get32(buf + 4);
  h.version = Get32(buf + 8);
  h.keyLength = Get16(buf + 12);
  h.options = buf[14];
  if (!ValidPageOffset(h.root, fileSize)) return Corrupt("tag root page lies outside the file");
  if (h.keyLength == 0 || h.keyLength > kMaxKeyLength) return Corrupt("tag key length out of range");
  if (!(h.options & kOptCompact)) return Status(kErrIndex, "index tag is not in compact format");
  h.descending = Get16(buf + 502) != 0;
  const uint8_t* pool = buf + kPageSize;
  Status s = PoolText(pool, Get16(buf + 508), Get16(buf + 510), "key", &h.keyExpression);
  if (s.ok()) s = PoolText(pool, Get16(buf + 504), Get16(buf + 506), "FOR", &h.forExpression);
  if (!s.ok()) return s;
  *out = std::move(h);
  return Status::Ok();
}

Status BuildTagHeader(const TagHeader& h, uint8_t* buf) {
  size_t keyLen = h.keyExpression.size() + 1, forLen = h.forExpression.size() + 1;
  if (keyLen + forLen > kExpressionPoolSize)
    return Status(kErrParam, "key and FOR expressions are too long for a tag header");
  if (h.keyExpression.find('\0') != std::string::npos || h.forExpression.find('\0') != std::string::npos)
    return Status(kErrParam, "an expression holds a NUL byte");
  std::memset(buf, 0, kTagHeaderSize);
  Put32(buf, h.root);
  Put32(buf + 4, h.freeList);
  Put32(buf + 8, h.version);
  Put16(buf + 12, h.keyLength);
  buf[14] = h.options;
  buf[15] = 1;
  Put16(buf + 502, h.descending ? 1 : 0);
  Put16(buf + 504, static_cast<uint16_t>(keyLen));
  Put16(buf + 506, static_cast<uint16_t>(forLen));
  Put16(buf + 508, 0);
  Put16(buf + 510, static_cast<uint16_t>(keyLen));
  std::memcpy(buf + kPageSize, h.keyExpression.data(), h.keyExpression.size());
  std::memcpy(buf + kPageSize + keyLen, h.forExpression.data(), h.forExpression.size());
  return Status::Ok();
}

NodeHeader ParseNodeHeader(const uint8_t* page) {
  NodeHeader n;
  n.attributes = Get16(page);
  n.keyCount = Get16(page + 2);
  n.left = Get32(page + 4);
  n.right = Get32(page + 8);
  return n;
}

void BuildNodeHeader(const NodeHeader& n, uint8_t* page) {
  Put16(page, n.attributes);
  Put16(page + 2, n.keyCount);
  Put32(page + 4, n.left);
  Put32(page + 8, n.right);
}

void BuildLeafPage(const NodeHeader& node, const LeafLayout& l, const LeafEntry* entries, size_t storedBytes,
                   uint8_t* page) {
  const size_t keysAt = kPageSize - storedBytes;
  std::memset(page, 0, keysAt);
  BuildNodeHeader(node, page);
  const size_t n = node.keyCount;
  const size_t entriesEnd = kLeafHeaderSize + n * l.entryBytes;
  Put16(page + 12, static_cast<uint16_t>(keysAt - entriesEnd));
  Put32(page + 14, l.recBits >= 32 ? 0xFFFFFFFFu : (1u << l.recBits) - 1);
  page[18] = static_cast<uint8_t>((1u << l.dupBits) - 1);
  page[19] = static_cast<uint8_t>((1u << l.trailBits) - 1);
  page[20] = l.recBits;
  page[21] = l.dupBits;
  page[22] = l.trailBits;
  page[23] = l.entryBytes;
  for (size_t i = 0; i < n; ++i) {
    const LeafEntry& e = entries[i];
    uint64_t v = uint64_t{e.rec} | uint64_t{e.dup} << l.recBits | uint64_t{e.trail} << (l.recBits + l.dupBits);
    uint8_t* out = page + kLeafHeaderSize + i * l.entryBytes;
    if (std::endian::native == std::endian::little && out + 8 <= page + entriesEnd) {
      // v's low bytes, little-endian; the zero bytes above them land in
      // the next entries' place, which are written next.
      std::memcpy(out, &v, 8);
    } else {
      for (size_t b = 0; b < l.entryBytes; ++b) out[b] = static_cast<uint8_t>(v >> (8 * b));
    }
  }
}

LeafLayout ChooseLeafLayout(size_t keyLength, uint32_t maxRecNo) {
  unsigned countBits = std::bit_width(keyLength);
  unsigned recNeed = std::bit_width(maxRecNo == 0 ? 1u : maxRecNo);
  unsigned bytes = (recNeed + 2 * countBits + 7) / 8;
  if (bytes < 3) bytes = 3;
  LeafLayout l;
  unsigned rec = 8 * bytes - 2 * countBits;
  unsigned dup = countBits, trail = countBits;
  if (rec > 32) {  // the record mask field is 4 bytes: give the spare bits to the counts
    unsigned spare = rec - 32;
    rec = 32;
    dup += spare / 2;
    trail += spare - spare / 2;
  }
  l.recBits = static_cast<uint8_t>(rec);
  l.dupBits = static_cast<uint8_t>(dup);
  l.trailBits = static_cast<uint8_t>(trail);
  l.entryBytes = static_cast<uint8_t>(bytes);
  return l;
}

Status DecodePage(const uint8_t* page, size_t keyLength, uint8_t fill, uint64_t fileSize, Page* out) {
  out->node = ParseNodeHeader(page);
  out->keys.clear();
  out->recNos.clear();
  out->children.clear();
  out->freeBytes = 0;
  out->layout = LeafLayout();
  out->usedBytes = 0;
  const NodeHeader& node = out->node;
  if (keyLength == 0 || keyLength > kMaxKeyLength) return Status(kErrParam, "key length out of range");
  if (node.attributes > (kAttrRoot | kAttrLeaf)) return Corrupt("page attributes out of range");
  if (!ValidLink(node.left, fileSize) || !ValidLink(node.right, fileSize))
    return Corrupt("page sibling link lies outside the file");
  size_t n = node.keyCount;
  out->leaf = node.attributes & kAttrLeaf;

  if (!out->leaf) {
    size_t entry = keyLength + 8;
    if (n == 0) return Corrupt("interior page without keys");
    if (n * entry > kPageSize - kNodeHeaderSize) return Corrupt("interior page key count too large");
    out->keys.reserve(n * keyLength);
    out->recNos.reserve(n);
    out->children.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* e = page + kNodeHeaderSize + i * entry;
      uint32_t child = Get32BE(e + keyLength + 4);
      if (!ValidPageOffset(child, fileSize)) return Corrupt("interior page child lies outside the file");
      out->keys.append(reinterpret_cast<const char*>(e), keyLength);
      out->recNos.push_back(Get32BE(e + keyLength));
      out->children.push_back(child);
    }
    out->usedBytes = kNodeHeaderSize + n * entry;
    return Status::Ok();
  }

  LeafLayout& l = out->layout;
  out->freeBytes = Get16(page + 12);
  uint32_t recMask = Get32(page + 14);
  uint8_t dupMask = page[18], trailMask = page[19];
  l.recBits = page[20];
  l.dupBits = page[21];
  l.trailBits = page[22];
  l.entryBytes = page[23];
  size_t N = l.entryBytes;
  if (N < 1 || N > 8 || l.recBits < 1 || l.recBits > 32 || l.dupBits > 8 || l.trailBits > 8 ||
      size_t{l.recBits} + l.dupBits + l.trailBits != 8 * N)
    return Corrupt("leaf page bit widths are inconsistent");
  auto mask = [](unsigned bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; };
  if (recMask != mask(l.recBits) || dupMask != mask(l.dupBits) || trailMask != mask(l.trailBits))
    return Corrupt("leaf page masks do not match their bit widths");
  size_t entriesEnd = kLeafHeaderSize + n * N;
  if (entriesEnd > kPageSize) return Corrupt("leaf page key count too large");

  out->keys.resize(n * keyLength);
  out->recNos.resize(n);
  char* keys = out->keys.data();
  size_t pos = kPageSize;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = page + kLeafHeaderSize + i * N;
    uint64_t v = 0;
    for (size_t b = 0; b < N; ++b) v |= uint64_t{e[b]} << (8 * b);
    uint32_t rec = static_cast<uint32_t>(v & recMask);
    size_t dup = (v >> l.recBits) & dupMask;
    size_t trail = (v >> (l.recBits + l.dupBits)) & trailMask;
    if (dup > keyLength || trail > keyLength - dup) return Corrupt("leaf key counts exceed the key length");
    if (i == 0 && dup != 0) return Corrupt("first key of a leaf page shares bytes with nothing");
    size_t stored = keyLength - dup - trail;
    if (pos < entriesEnd + stored) return Corrupt("leaf key bytes overlap the key entries");
    pos -= stored;
    char* k = keys + i * keyLength;
    if (dup) std::memcpy(k, k - keyLength, dup);
    std::memcpy(k + dup, page + pos, stored);
    std::memset(k + dup + stored, fill, trail);
    out->recNos[i] = rec;
  }
  out->usedBytes = entriesEnd + (kPageSize - pos);
  return Status::Ok();
}

}  // namespace engine::cdx
