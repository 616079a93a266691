#include "journal/journal_rescue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "journal/journal_format.h"
#include "platform/os/env.h"
#include "platform/os/path.h"

namespace journal {
namespace {

// Copy layout: magic (7) state (1) length (u64 LE) checksum (u64 LE)
// payload, the length and checksum being the payload's.
// State 'S': the payload is the journal as saved before its truncation.
// State 'B': the payload is the finished merge, then the length (u64 LE) and
// checksum (u64 LE, counter aside) of the journal it was merged from, so that
// appends made after a restore died can be told from the journal it found.
// State 'M' (older copies): the payload is the merge alone.
constexpr char kMagic[7] = {'C', 'V', 'J', 'N', 'R', 'S', 'C'};
constexpr size_t kHeaderSize = 24;
constexpr size_t kBaseSize = 16;
constexpr char kSaved = 'S';
constexpr char kMergedWithBase = 'B';
constexpr char kMerged = 'M';

uint64_t Checksum(const std::string& s) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

void PutU64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(char(uint8_t(v >> (8 * i))));
}

uint64_t GetU64(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | uint8_t(p[i]);
  return v;
}

bool HasCounter(const std::string& bytes) {
  return bytes.size() >= kCounterSize && uint8_t(bytes[0]) != kStartMarker;
}

uint32_t CounterOf(const std::string& bytes) {
  if (bytes.size() < kCounterSize) return 0;
  return DecodeCounter(reinterpret_cast<const uint8_t*>(bytes.data()));
}

// Where the entries of a journal's bytes begin: after its counter.
size_t EntriesStart(const std::string& bytes) { return HasCounter(bytes) ? kCounterSize : 0; }

void WriteCopy(const std::string& journalPath, char state, const std::string& payload, RescueStamp* stamp = nullptr) {
  std::string bytes(kMagic, sizeof kMagic);
  bytes.push_back(state);
  const uint64_t checksum = Checksum(payload);
  PutU64(&bytes, payload.size());
  PutU64(&bytes, checksum);
  bytes += payload;
  if (stamp) *stamp = RescueStamp{payload.size(), checksum};
  platform::Status s = platform::WriteFileAtomically(RescuePath(journalPath), bytes);
  if (!s.ok()) platform::ThrowFileException(s, RescuePath(journalPath));
}

struct Copy {
  char state = 0;
  std::string content;
  uint64_t baseLength = 0;
  uint64_t baseChecksum = 0;
};

bool ParseCopy(const std::string& bytes, Copy* copy) {
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  copy->state = bytes[7];
  if (copy->state != kSaved && copy->state != kMerged && copy->state != kMergedWithBase) return false;
  uint64_t length = GetU64(bytes.data() + 8);
  if (length != bytes.size() - kHeaderSize) return false;
  copy->content.assign(bytes, kHeaderSize, std::string::npos);
  if (Checksum(copy->content) != GetU64(bytes.data() + 16)) return false;
  if (copy->state == kMergedWithBase) {
    if (copy->content.size() < kBaseSize) return false;
    const char* base = copy->content.data() + copy->content.size() - kBaseSize;
    copy->baseLength = GetU64(base);
    copy->baseChecksum = GetU64(base + 8);
    copy->content.resize(copy->content.size() - kBaseSize);
  }
  return true;
}

// Whether current still holds every byte of content from its start; a
// counter that appends have raised since does not count as a difference.
bool Holds(const std::string& current, const std::string& content) {
  if (current.size() < content.size()) return false;
  const size_t from = HasCounter(content) && HasCounter(current) ? kCounterSize : 0;
  return current.compare(from, content.size() - from, content, from) == 0;
}

// Whether current begins with the journal a merge was made from.
bool StartsWithBase(const std::string& current, const Copy& copy) {
  if (current.size() < copy.baseLength) return false;
  const size_t from = std::min<size_t>(EntriesStart(current), size_t(copy.baseLength));
  return Checksum(current.substr(from, size_t(copy.baseLength) - from)) == copy.baseChecksum;
}

// The rescued bytes with the higher of the two counters, followed by what
// current holds from `appendedFrom` on.
std::string MergeFrom(const std::string& rescued, const std::string& current, size_t appendedFrom) {
  std::string merged = rescued;
  if (HasCounter(rescued)) {
    // Appends since raised the truncated journal's counter; keep the higher.
    uint32_t counter = std::max(CounterOf(rescued), HasCounter(current) ? CounterOf(current) : 0u);
    EncodeCounter(counter, reinterpret_cast<uint8_t*>(merged.data()));
  }
  if (appendedFrom < current.size()) merged.append(current, appendedFrom, std::string::npos);
  return merged;
}


}  // namespace

std::string RescuePath(const std::string& journalPath) { return journalPath + kRescueSuffix; }

bool HasRescueCopy(const std::string& journalPath) {
  return platform::DefaultEnv()->FileExists(RescuePath(journalPath));
}

RescueStamp SaveRescueCopy(const std::string& journalPath, const std::string& content) {
  RescueStamp stamp;
  WriteCopy(journalPath, kSaved, content, &stamp);
  return stamp;
}

void RemoveOwnRescueCopy(const std::string& journalPath, const RescueStamp& stamp) {
  // The header alone tells the copies apart.
  std::unique_ptr<platform::File> f;
  platform::Status s = platform::DefaultEnv()->OpenFile(RescuePath(journalPath), platform::kOpenRead, &f);
  if (!s.ok()) {
    if (s.kind() == platform::Status::kNotFound) return;
    platform::ThrowFileException(s, RescuePath(journalPath));
  }
  char header[kHeaderSize];
  size_t got = 0;
  s = f->ReadAt(0, header, sizeof header, &got);
  f->Close();
  if (!s.ok()) platform::ThrowFileException(s, RescuePath(journalPath));
  const bool own = got == kHeaderSize && std::memcmp(header, kMagic, sizeof kMagic) == 0 && header[7] == kSaved &&
                   GetU64(header + 8) == stamp.length && GetU64(header + 16) == stamp.checksum;
  if (own) RemoveRescueCopy(journalPath);
}

void RemoveRescueCopy(const std::string& journalPath) {
  platform::Env* env = platform::DefaultEnv();
  std::string path = RescuePath(journalPath);
  platform::Status s = env->RemoveFile(path);
  if (!s.ok() && s.kind() != platform::Status::kNotFound) platform::ThrowFileException(s, path);
  std::string dir = platform::DirectoryPart(path);
  s = env->SyncDirectory(dir.empty() ? "." : dir);
  if (!s.ok()) platform::ThrowFileException(s, path);
}

std::string MergeRescued(const std::string& rescued, const std::string& current) {
  // What others appended to the truncated journal follows its counter.
  return MergeFrom(rescued, current, EntriesStart(current));
}

std::string ReadWholeHeldFile(platform::BinaryFile& file) {
  uint64_t length = file.GetLength();
  std::string bytes(size_t(length), '\0');
  file.Seek(0, platform::BinaryFile::kBegin);
  size_t got = file.Read(bytes.data(), bytes.size());
  bytes.resize(got);
  return bytes;
}

RescueOutcome RestoreRescueCopy(const std::string& journalPath, platform::BinaryFile& file) {
  std::string path = RescuePath(journalPath);
  std::string bytes;
  platform::Status s = platform::ReadWholeFile(path, &bytes);
  if (!s.ok()) {
    if (s.kind() == platform::Status::kNotFound) return RescueOutcome::kNone;
    platform::ThrowFileException(s, path);
  }
  Copy copy;
  if (!ParseCopy(bytes, &copy)) return RescueOutcome::kKept;

  std::string current = ReadWholeHeldFile(file);
  // Not truncated yet, rewritten to the same entries, or restored already
  // (with appends since): nothing to put back.
  if (Holds(current, copy.content)) {
    RemoveRescueCopy(journalPath);
    return RescueOutcome::kRestored;
  }
  std::string merged;
  if (copy.state == kSaved) {
    merged = MergeRescued(copy.content, current);
  } else if (copy.state == kMergedWithBase && StartsWithBase(current, copy)) {
    // An earlier restore died before it wrote: whatever follows the journal
    // it merged from was appended since.
    merged = MergeFrom(copy.content, current, std::max<size_t>(size_t(copy.baseLength), EntriesStart(current)));
  } else {
    // An earlier restore died while writing: the merge replaces the journal.
    merged = copy.content;
  }
  if (merged != copy.content || copy.state == kSaved) {
    // The merge is made durable, with the journal it was made from, before
    // the journal is overwritten, so a crash while writing redoes it.
    std::string payload = merged;
    const size_t from = std::min(EntriesStart(current), current.size());
    PutU64(&payload, current.size());
    PutU64(&payload, Checksum(current.substr(from)));
    WriteCopy(journalPath, kMergedWithBase, payload);
  }
  file.Seek(0, platform::BinaryFile::kBegin);
  file.Write(merged.data(), merged.size());
  file.SetLength(merged.size());
  file.Flush();
  RemoveRescueCopy(journalPath);
  return RescueOutcome::kRestored;
}

}  // namespace journal
