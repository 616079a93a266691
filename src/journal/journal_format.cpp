#include "journal/journal_format.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace journal {
namespace {

uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

uint8_t* PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  return p + 2;
}

uint8_t* PutMasked(uint8_t* p, const std::string& text) {
  for (unsigned char c : text) *p++ = uint8_t(c ^ kTextMask);
  return p;
}

// A read window over the source, so that loading costs one read per window
// rather than one per field.
class Window {
 public:
  explicit Window(ByteSource& source) : source_(source), buf_(kChunk) {}

  // Makes bytes [offset, offset + n) addressable at *p; returns how many of
  // them exist (fewer than n only at the end of the source).
  size_t Get(uint64_t offset, size_t n, const uint8_t** p) {
    if (offset < start_ || offset + n > start_ + len_) Fill(offset, n);
    size_t have = size_t(std::min<uint64_t>(n, start_ + len_ - offset));
    *p = buf_.data() + (offset - start_);
    return have;
  }

 private:
  static constexpr size_t kChunk = 1 << 16;

  void Fill(uint64_t offset, size_t n) {
    // Twice what is asked for: over damage every byte may start an entry of
    // the largest size, and the window must not slide (and read) per byte.
    size_t want = std::max(2 * n, kChunk);
    if (buf_.size() < want) buf_.resize(want);
    size_t keep = 0;
    if (offset >= start_ && offset < start_ + len_) {
      keep = size_t(start_ + len_ - offset);
      std::memmove(buf_.data(), buf_.data() + (offset - start_), keep);
    }
    start_ = offset;
    len_ = keep;
    // A short read means the end: nothing more to ask for.
    if (atEnd_ && offset + keep >= endOffset_) return;
    while (len_ < buf_.size()) {
      size_t got = source_.ReadAt(start_ + len_, buf_.data() + len_, buf_.size() - len_);
      len_ += got;
      if (got == 0) {
        atEnd_ = true;
        endOffset_ = start_ + len_;
        break;
      }
    }
  }

  ByteSource& source_;
  std::vector<uint8_t> buf_;
  uint64_t start_ = 0;
  size_t len_ = 0;
  bool atEnd_ = false;
  uint64_t endOffset_ = 0;
};

// Unmasks n bytes from p into out, eight at a time where it can.
void UnmaskInto(const uint8_t* p, size_t n, char* out) {
  constexpr uint64_t kWideMask = 0x0101010101010101ull * kTextMask;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    w ^= kWideMask;
    std::memcpy(out + i, &w, 8);
  }
  for (; i < n; ++i) out[i] = char(p[i] ^ kTextMask);
}

// A text ends at its first NUL once unmasked.
std::string_view CutAtNul(const char* text, size_t n) {
  const void* nul = std::memchr(text, '\0', n);
  return {text, nul ? size_t(static_cast<const char*>(nul) - text) : n};
}

void Report(std::vector<SkippedStretch>* skipped, uint64_t offset, uint64_t length, SkippedStretch::Reason why) {
  if (!skipped || length == 0) return;
  // Neighbouring stretches of one kind are one stretch to a reader.
  if (!skipped->empty()) {
    SkippedStretch& last = skipped->back();
    if (last.reason == why && last.offset + last.length == offset) {
      last.length += length;
      return;
    }
  }
  skipped->push_back({offset, length, why});
}

}  // namespace

uint32_t DecodeCounter(const uint8_t bytes[kCounterSize]) {
  if (bytes[0] == kStartMarker) return 0;
  return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

void EncodeCounter(uint32_t counter, uint8_t out[kCounterSize]) {
  out[0] = uint8_t(counter);
  out[1] = uint8_t(counter >> 8);
  out[2] = uint8_t(counter >> 16);
  out[3] = uint8_t(counter >> 24);
}

size_t EncodedSize(const JournalEntry& e) {
  return kEntryOverhead + e.table.size() + e.recordKey.size() + e.field.size() + e.value.size();
}

size_t EncodeEntry(const JournalEntry& e, uint8_t* out) {
  // The lengths are the texts' own: JournalEntry keeps textLengths equal to
  // them, and a length that disagreed with its text would shift every later
  // entry.
  uint8_t* p = out;
  *p++ = kStartMarker;
  p = PutU16(p, uint16_t(e.table.size()));
  p = PutU16(p, uint16_t(e.recordKey.size()));
  p = PutU16(p, uint16_t(e.field.size()));
  p = PutU16(p, uint16_t(e.value.size()));
  p = PutU16(p, e.kind);
  p = PutU16(p, e.auxCode);
  p = PutMasked(p, e.table);
  p = PutMasked(p, e.recordKey);
  p = PutMasked(p, e.field);
  p = PutMasked(p, e.value);
  *p++ = kEndMarker;
  return size_t(p - out);
}

void AppendEncoded(const JournalEntry& entry, std::string* out) {
  size_t at = out->size();
  out->resize(at + EncodedSize(entry));
  EncodeEntry(entry, reinterpret_cast<uint8_t*>(out->data() + at));
}

size_t MemorySource::ReadAt(uint64_t offset, void* buf, size_t n) {
  if (offset >= bytes_.size()) return 0;
  size_t got = std::min<size_t>(n, bytes_.size() - size_t(offset));
  std::memcpy(buf, bytes_.data() + offset, got);
  return got;
}

const char* ReasonText(SkippedStretch::Reason reason) {
  switch (reason) {
    case SkippedStretch::kDamaged: return "damaged";
    case SkippedStretch::kCutOff: return "cut off";
    case SkippedStretch::kNoTable: return "no table";
  }
  return "damaged";
}

void ScanEntries(ByteSource& source, JournalEntryList* entries, std::vector<SkippedStretch>* skipped) {
  Window window(source);
  std::vector<char> scratch(256);
  uint64_t pos = 0;
  for (;;) {
    const uint64_t start = pos;
    const uint8_t* h = nullptr;
    size_t have = window.Get(start, kEntryHeaderSize, &h);
    if (have < kEntryHeaderSize) {
      // The header itself is cut off: loading ends here.
      Report(skipped, start, have, SkippedStretch::kCutOff);
      return;
    }
    const uint8_t marker = h[0];
    const size_t l1 = GetU16(h + 1), l2 = GetU16(h + 3), l3 = GetU16(h + 5), l4 = GetU16(h + 7);
    const uint16_t kind = GetU16(h + 9), aux = GetU16(h + 11);
    const size_t total = kEntryOverhead + l1 + l2 + l3 + l4;

    bool wellFormed = false;
    if (marker == kStartMarker) {
      const uint8_t* p = nullptr;
      if (window.Get(start, total, &p) == total && p[total - 1] == kEndMarker) {
        wellFormed = true;
        // The four texts are unmasked together into one scratch buffer and
        // handed to the entry as views: no string of their own on the way.
        const size_t texts = total - kEntryOverhead;
        if (scratch.size() < texts) scratch.resize(texts);
        UnmaskInto(p + kEntryHeaderSize, texts, scratch.data());
        const char* t = scratch.data();
        const std::string_view table = CutAtNul(t, l1);
        if (table.empty()) {
          Report(skipped, start, total, SkippedStretch::kNoTable);
        } else {
          entries->push_back(std::make_unique<JournalEntry>(kind, aux, table, CutAtNul(t + l1, l2),
                                                            CutAtNul(t + l1 + l2, l3), CutAtNul(t + l1 + l2 + l3, l4)));
        }
        pos = start + total;
      }
    }
    if (wellFormed) continue;

    // Resynchronise at the next start marker after this one.
    uint64_t q = start + 1;
    for (;;) {
      const uint8_t* p = nullptr;
      size_t got = window.Get(q, 1 << 16, &p);
      const void* hit = got ? std::memchr(p, kStartMarker, got) : nullptr;
      if (hit) {
        q += uint64_t(static_cast<const uint8_t*>(hit) - p);
        break;
      }
      q += got;
      if (got < (1u << 16)) {
        Report(skipped, start, q - start, SkippedStretch::kDamaged);
        return;
      }
    }
    Report(skipped, start, q - start, SkippedStretch::kDamaged);
    pos = q;
  }
}

}  // namespace journal
