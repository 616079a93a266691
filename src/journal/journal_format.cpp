#include "journal/journal_format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace journal {
namespace {

uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

uint8_t* PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  return p + 2;
}

uint8_t* PutMasked(uint8_t* p, std::string_view text) {
  for (unsigned char c : text) *p++ = uint8_t(c ^ kTextMask);
  return p;
}

// Unmasks n bytes at p in place, eight at a time where it can; true when
// an unmasked byte is NUL.
bool Unmask(char* p, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kWideMask = kOnes * kTextMask;
  uint64_t zeros = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    w ^= kWideMask;
    zeros |= (w - kOnes) & ~w & (kOnes << 7);  // a high bit for each zero byte
    std::memcpy(p + i, &w, 8);
  }
  bool nul = zeros != 0;
  for (; i < n; ++i) {
    p[i] = char(uint8_t(p[i]) ^ kTextMask);
    nul |= p[i] == '\0';
  }
  return nul;
}

// A text ends at its first NUL once unmasked: cuts the four unmasked texts
// at t (stored lengths in *lengths) and closes them up, so they lie back to
// back again with the lengths of what is kept.
void CutAtNuls(char* t, std::array<uint16_t, 4>* lengths) {
  char* to = t;
  const char* from = t;
  for (uint16_t& length : *lengths) {
    const void* nul = std::memchr(from, '\0', length);
    const size_t kept = nul ? size_t(static_cast<const char*>(nul) - from) : length;
    if (to != from) std::memmove(to, from, kept);
    from += length;
    to += kept;
    length = uint16_t(kept);
  }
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
  const std::array<uint16_t, 4>& l = e.textLengths();
  return kEntryOverhead + size_t(l[0]) + l[1] + l[2] + l[3];
}

size_t EncodeEntry(const JournalEntry& e, uint8_t* out) {
  // The lengths are the texts' own (the entry's texts are views of exactly
  // those lengths): a length that disagreed with its text would shift every
  // later entry.
  uint8_t* p = out;
  *p++ = kStartMarker;
  for (uint16_t length : e.textLengths()) p = PutU16(p, length);
  p = PutU16(p, e.kind);
  p = PutU16(p, e.auxCode);
  p = PutMasked(p, e.table());
  p = PutMasked(p, e.recordKey());
  p = PutMasked(p, e.field());
  p = PutMasked(p, e.value());
  *p++ = kEndMarker;
  return size_t(p - out);
}

void AppendEncoded(const JournalEntry& entry, std::string* out) {
  size_t at = out->size();
  out->resize(at + EncodedSize(entry));
  EncodeEntry(entry, reinterpret_cast<uint8_t*>(out->data() + at));
}

const char* ReasonText(SkippedStretch::Reason reason) {
  switch (reason) {
    case SkippedStretch::kDamaged: return "damaged";
    case SkippedStretch::kCutOff: return "cut off";
    case SkippedStretch::kNoTable: return "no table";
  }
  return "damaged";
}

size_t EntriesOffset(std::string_view bytes) {
  if (bytes.size() < kCounterSize) return 0;
  if (uint8_t(bytes[0]) != kStartMarker) return kCounterSize;
  if (bytes.size() == kCounterSize || uint8_t(bytes[kCounterSize]) == kStartMarker) return kCounterSize;
  return 0;
}

void ScanEntries(TextBlock* block, size_t size, size_t from, JournalEntryList* entries,
                 std::vector<SkippedStretch>* skipped) {
  if (size > kMaxScanBytes) throw std::length_error("journal longer than a scan reads");
  // Each entry made here takes over a reference that is counted into the
  // block once, when the scan ends (also by an exception): no entry is let go
  // before then, and an atomic count per entry would cost more than the
  // entry itself.
  struct References {
    TextBlock* block;
    uint64_t count = 0;
    ~References() {
      if (count) block->AddRefs(count);
    }
  } references{block};
  char* const bytes = block->bytes();
  auto u8 = [bytes](size_t at) { return uint8_t(bytes[at]); };
  size_t pos = from;
  while (pos < size) {
    const size_t start = pos;
    if (size - start < kEntryHeaderSize) {
      // The header itself is cut off: loading ends here.
      Report(skipped, start, size - start, SkippedStretch::kCutOff);
      return;
    }
    const uint8_t* h = reinterpret_cast<const uint8_t*>(bytes + start);
    if (h[0] == kStartMarker) {
      std::array<uint16_t, 4> lengths = {GetU16(h + 1), GetU16(h + 3), GetU16(h + 5), GetU16(h + 7)};
      const size_t texts = size_t(lengths[0]) + lengths[1] + lengths[2] + lengths[3];
      const size_t total = kEntryOverhead + texts;
      if (total <= size - start && u8(start + total - 1) == kEndMarker) {
        const uint16_t kind = GetU16(h + 9), aux = GetU16(h + 11);
        // Past this entry nothing is read again, so its texts can be
        // unmasked where they are and the entry can point at them.
        const size_t at = start + kEntryHeaderSize;
        if (Unmask(bytes + at, texts)) CutAtNuls(bytes + at, &lengths);
        if (lengths[0] == 0) {
          Report(skipped, start, total, SkippedStretch::kNoTable);
        } else {
          entries->emplace_back(kind, aux, block, uint32_t(at), lengths);
          ++references.count;
        }
        pos = start + total;
        continue;
      }
    }
    // Resynchronise at the next start marker after this one.
    const void* hit = std::memchr(bytes + start + 1, kStartMarker, size - start - 1);
    const size_t next = hit ? size_t(static_cast<const char*>(hit) - bytes) : size;
    Report(skipped, start, next - start, SkippedStretch::kDamaged);
    pos = next;
  }
}

void ScanEntries(std::string_view bytes, JournalEntryList* entries, std::vector<SkippedStretch>* skipped) {
  if (bytes.size() > kMaxScanBytes) throw std::length_error("journal longer than a scan reads");
  HeldTextBlock copy(TextBlock::New(bytes.size()));
  if (!bytes.empty()) std::memcpy(copy->bytes(), bytes.data(), bytes.size());
  ScanEntries(copy.get(), bytes.size(), 0, entries, skipped);
}

void ScanJournal(TextBlock* block, size_t size, JournalEntryList* entries, std::vector<SkippedStretch>* skipped) {
  ScanEntries(block, size, EntriesOffset(std::string_view(block->bytes(), size)), entries, skipped);
}

void ScanJournal(std::string_view bytes, JournalEntryList* entries, std::vector<SkippedStretch>* skipped) {
  if (bytes.size() > kMaxScanBytes) throw std::length_error("journal longer than a scan reads");
  HeldTextBlock copy(TextBlock::New(bytes.size()));
  if (!bytes.empty()) std::memcpy(copy->bytes(), bytes.data(), bytes.size());
  ScanJournal(copy.get(), bytes.size(), entries, skipped);
}

}  // namespace journal
