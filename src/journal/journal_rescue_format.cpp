#include "journal/journal_rescue_format.h"

#include <algorithm>
#include <cstring>

#include "journal/journal_format.h"

namespace journal {
namespace {

constexpr char kMagic[7] = {'C', 'V', 'J', 'N', 'R', 'S', 'C'};
constexpr size_t kBaseSize = 16;
// The planned copy's flag byte before its final counter.
constexpr char kNoFinalCounter = 0, kFinalCounter = 1, kFinalCounterTruncated = 2;

void PutU64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(char(uint8_t(v >> (8 * i))));
}

uint64_t GetU64(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | uint8_t(p[i]);
  return v;
}

bool HasCounter(std::string_view bytes) { return EntriesOffset(bytes) == kCounterSize; }

// The counter's four bytes as a number, '{' or not.
uint32_t RawCounter(std::string_view bytes) {
  if (bytes.size() < kCounterSize) return 0;
  return uint32_t(uint8_t(bytes[0])) | (uint32_t(uint8_t(bytes[1])) << 8) | (uint32_t(uint8_t(bytes[2])) << 16) |
         (uint32_t(uint8_t(bytes[3])) << 24);
}

// Whether current still holds every byte of content from its start; a
// counter that appends have raised since does not count as a difference.
bool Holds(std::string_view current, std::string_view content) {
  if (current.size() < content.size()) return false;
  const size_t from = HasCounter(content) && HasCounter(current) ? kCounterSize : 0;
  return current.substr(from, content.size() - from) == content.substr(from);
}

// The rescued bytes, followed by what current holds from `appendedFrom` on.
// Their counter: the rescued one while current still has the counter the
// truncation wrote (*truncated, when known), else the higher of the two
// (appends since raised the truncated journal's).
std::string MergeFrom(std::string_view rescued, std::string_view current, size_t appendedFrom,
                      const uint32_t* truncated = nullptr) {
  std::string merged(rescued);
  const bool unchanged = truncated && HasCounter(current) && RawCounter(current) == *truncated;
  if (HasCounter(rescued) && !unchanged) {
    const uint32_t counter = std::max(RawCounter(rescued), HasCounter(current) ? RawCounter(current) : 0u);
    EncodeCounter(counter, reinterpret_cast<uint8_t*>(merged.data()));
  }
  if (appendedFrom < current.size()) merged.append(current.substr(appendedFrom));
  return merged;
}

bool Known(char state) {
  switch (state) {
    case RescueCopy::kPlanned:
    case RescueCopy::kWriting:
    case RescueCopy::kMergedWithBase:
    case RescueCopy::kSaved:
    case RescueCopy::kMerged: return true;
  }
  return false;
}

}  // namespace

uint64_t RescueChecksum(uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

uint64_t RescueChecksum(std::string_view bytes) { return RescueChecksum(kRescueChecksumSeed, bytes); }

std::string RescueHeader(RescueCopy::State state, uint64_t payloadLength, uint64_t payloadChecksum) {
  std::string out(kMagic, sizeof kMagic);
  out.push_back(char(state));
  PutU64(&out, payloadLength);
  PutU64(&out, payloadChecksum);
  return out;
}

std::string PlannedPayloadHead(uint64_t originalLength) {
  std::string out;
  PutU64(&out, originalLength);
  return out;
}

std::string PlannedPayloadTail(uint64_t truncatedLength, const std::string& rewrite, bool hasFinalCounter,
                               uint32_t finalCounter, bool truncationWroteFinal) {
  std::string out;
  PutU64(&out, truncatedLength);
  PutU64(&out, rewrite.size());
  out += rewrite;
  const bool truncated = hasFinalCounter && truncationWroteFinal && truncatedLength == kCounterSize;
  out.push_back(!hasFinalCounter ? kNoFinalCounter : truncated ? kFinalCounterTruncated : kFinalCounter);
  uint8_t c[kCounterSize];
  EncodeCounter(finalCounter, c);
  out.append(reinterpret_cast<const char*>(c), sizeof c);
  return out;
}

std::string EncodeRescueCopy(const RescueCopy& copy) {
  std::string payload;
  switch (copy.state) {
    case RescueCopy::kPlanned:
    case RescueCopy::kWriting:
      payload = PlannedPayloadHead(copy.original.size()) + copy.original +
                PlannedPayloadTail(copy.truncatedLength, copy.rewrite, copy.hasFinalCounter, copy.finalCounter,
                                   copy.hasTruncatedCounter && copy.truncatedCounter == copy.finalCounter);
      break;
    case RescueCopy::kMergedWithBase:
      payload = copy.original;
      PutU64(&payload, copy.baseLength);
      PutU64(&payload, copy.baseChecksum);
      break;
    case RescueCopy::kSaved:
    case RescueCopy::kMerged: payload = copy.original; break;
  }
  return RescueHeader(copy.state, payload.size(), RescueChecksum(payload)) + payload;
}

bool ParseRescueCopy(std::string_view bytes, RescueCopy* copy) {
  if (bytes.size() < kRescueHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  if (!Known(bytes[kRescueStateOffset])) return false;
  copy->state = RescueCopy::State(bytes[kRescueStateOffset]);
  if (GetU64(bytes.data() + 8) != bytes.size() - kRescueHeaderSize) return false;
  std::string_view payload = bytes.substr(kRescueHeaderSize);
  if (RescueChecksum(payload) != GetU64(bytes.data() + 16)) return false;
  switch (copy->state) {
    case RescueCopy::kPlanned:
    case RescueCopy::kWriting: {
      if (payload.size() < 8) return false;
      const uint64_t originalLength = GetU64(payload.data());
      if (payload.size() - 8 < originalLength || payload.size() - 8 - originalLength < 16 + 5) return false;
      copy->original.assign(payload.substr(8, size_t(originalLength)));
      std::string_view rest = payload.substr(8 + size_t(originalLength));
      copy->truncatedLength = GetU64(rest.data());
      const uint64_t rewriteLength = GetU64(rest.data() + 8);
      if (rest.size() - 16 != rewriteLength + 5 || copy->truncatedLength > kCounterSize) return false;
      copy->rewrite.assign(rest.substr(16, size_t(rewriteLength)));
      const char flag = rest[16 + size_t(rewriteLength)];
      copy->hasFinalCounter = flag != kNoFinalCounter;
      copy->finalCounter = RawCounter(rest.substr(17 + size_t(rewriteLength)));
      copy->hasTruncatedCounter = flag == kFinalCounterTruncated && copy->truncatedLength == kCounterSize;
      copy->truncatedCounter = copy->hasTruncatedCounter ? copy->finalCounter : 0;
      return true;
    }
    case RescueCopy::kMergedWithBase: {
      if (payload.size() < kBaseSize) return false;
      copy->original.assign(payload.substr(0, payload.size() - kBaseSize));
      copy->baseLength = GetU64(payload.data() + payload.size() - kBaseSize);
      copy->baseChecksum = GetU64(payload.data() + payload.size() - 8);
      return true;
    }
    case RescueCopy::kSaved:
    case RescueCopy::kMerged: copy->original.assign(payload); return true;
  }
  return false;
}

RestorePlan PlanRestore(const RescueCopy& copy, std::string_view journal) {
  RestorePlan plan;
  auto rewriteTo = [&](std::string content, size_t appendedFrom, bool save, const char* why) {
    plan.action = RestorePlan::kRewrite;
    plan.content = std::move(content);
    plan.saveMerge = save;
    plan.appendedBytes = appendedFrom < journal.size() ? journal.size() - appendedFrom : 0;
    plan.why = why;
  };
  switch (copy.state) {
    case RescueCopy::kPlanned:
    case RescueCopy::kWriting: {
      const size_t truncated = size_t(copy.truncatedLength);
      // What of the rewrite the journal holds after its truncated length:
      // the write-back's own bytes, once it has started writing. Others
      // append only once the journal is let go, so after these.
      size_t written = 0;
      if (copy.state == RescueCopy::kWriting && journal.size() >= truncated) {
        const std::string_view after = journal.substr(truncated);
        while (written < copy.rewrite.size() && written < after.size() && after[written] == copy.rewrite[written]) {
          ++written;
        }
        if (written == copy.rewrite.size()) {
          plan.why = "the rewrite had finished: the journal is kept as it is";
          plan.appendedBytes = after.size() - written;
          // The counter is the write-back's last write.
          if (plan.appendedBytes == 0 && copy.hasFinalCounter && RawCounter(journal) != copy.finalCounter) {
            plan.setCounter = true;
            plan.counter = copy.finalCounter;
          }
          return plan;
        }
      }
      if (Holds(journal, copy.original)) {
        plan.why = "the journal was never truncated: it is kept as it is";
        plan.appendedBytes = journal.size() - copy.original.size();
        return plan;
      }
      size_t from = std::max(truncated + written, EntriesOffset(journal));
      from = std::min(from, journal.size());
      rewriteTo(MergeFrom(copy.original, journal, from, copy.hasTruncatedCounter ? &copy.truncatedCounter : nullptr),
                from, true,
                "the rewrite was cut short: the journal as it was before it is put back, followed by what was "
                "appended since");
      return plan;
    }
    case RescueCopy::kMergedWithBase: {
      if (Holds(journal, copy.original)) {
        plan.why = "an earlier restore had finished: the journal is kept as it is";
        return plan;
      }
      const size_t from = std::min<size_t>(EntriesOffset(journal), size_t(copy.baseLength));
      if (journal.size() >= copy.baseLength &&
          RescueChecksum(journal.substr(from, size_t(copy.baseLength) - from)) == copy.baseChecksum) {
        const size_t appended = std::max<size_t>(size_t(copy.baseLength), EntriesOffset(journal));
        // Nothing appended since the merge was made: it is put back as it
        // was saved, its counter included (only an append changes one).
        std::string merged =
            journal.size() <= appended ? copy.original : MergeFrom(copy.original, journal, appended);
        const bool save = merged != copy.original;
        rewriteTo(std::move(merged), appended, save,
                  "an earlier restore was cut short before it wrote: its merge is put back, followed by what was "
                  "appended since");
      } else {
        rewriteTo(copy.original, journal.size(), false,
                  "an earlier restore was cut short while writing: its merge replaces the journal");
      }
      return plan;
    }
    case RescueCopy::kMerged:
      if (Holds(journal, copy.original)) {
        plan.why = "an earlier restore had finished: the journal is kept as it is";
      } else {
        rewriteTo(copy.original, journal.size(), false, "an earlier restore was cut short: its merge replaces the journal");
      }
      return plan;
    case RescueCopy::kSaved:
      if (Holds(journal, copy.original)) {
        plan.why = "the journal still holds the saved content: it is kept as it is";
      } else {
        const size_t from = std::min(EntriesOffset(journal), journal.size());
        rewriteTo(MergeFrom(copy.original, journal, from, copy.hasTruncatedCounter ? &copy.truncatedCounter : nullptr),
                from, true,
                  "the saved content is put back, followed by what was appended since");
      }
      return plan;
  }
  return plan;
}

}  // namespace journal
