#include "journal/journal_rescue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "journal/journal_format.h"
#include "platform/env.h"
#include "platform/path.h"

namespace journal {
namespace {

// Copy layout: magic (7) state (1) length (u64 LE) checksum (u64 LE) content.
// State 'S': the journal was saved before its truncation; 'M': the content
// is the finished merge, to replace the journal's bytes whole.
constexpr char kMagic[7] = {'C', 'V', 'J', 'N', 'R', 'S', 'C'};
constexpr size_t kHeaderSize = 24;
constexpr char kSaved = 'S';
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

void WriteCopy(const std::string& journalPath, char state, const std::string& content) {
  std::string bytes(kMagic, sizeof kMagic);
  bytes.push_back(state);
  PutU64(&bytes, content.size());
  PutU64(&bytes, Checksum(content));
  bytes += content;
  platform::Status s = platform::WriteFileAtomically(RescuePath(journalPath), bytes);
  if (!s.ok()) platform::ThrowFileException(s, RescuePath(journalPath));
}

bool ParseCopy(const std::string& bytes, char* state, std::string* content) {
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  *state = bytes[7];
  if (*state != kSaved && *state != kMerged) return false;
  uint64_t length = GetU64(bytes.data() + 8);
  if (length != bytes.size() - kHeaderSize) return false;
  content->assign(bytes, kHeaderSize, std::string::npos);
  return Checksum(*content) == GetU64(bytes.data() + 16);
}

bool HasCounter(const std::string& bytes) {
  return bytes.size() >= kCounterSize && uint8_t(bytes[0]) != kStartMarker;
}

uint32_t CounterOf(const std::string& bytes) {
  if (bytes.size() < kCounterSize) return 0;
  return DecodeCounter(reinterpret_cast<const uint8_t*>(bytes.data()));
}

}  // namespace

std::string RescuePath(const std::string& journalPath) { return journalPath + kRescueSuffix; }

bool HasRescueCopy(const std::string& journalPath) {
  return platform::DefaultEnv()->FileExists(RescuePath(journalPath));
}

void SaveRescueCopy(const std::string& journalPath, const std::string& content) {
  WriteCopy(journalPath, kSaved, content);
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
  std::string appended = HasCounter(current) ? current.substr(kCounterSize) : current;
  std::string merged = rescued;
  if (HasCounter(rescued)) {
    // Appends since raised the truncated journal's counter; keep the higher.
    uint32_t counter = std::max(CounterOf(rescued), HasCounter(current) ? CounterOf(current) : 0u);
    EncodeCounter(counter, reinterpret_cast<uint8_t*>(merged.data()));
  }
  merged += appended;
  return merged;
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
  char state = 0;
  std::string content;
  if (!ParseCopy(bytes, &state, &content)) return RescueOutcome::kKept;

  if (state == kSaved) {
    std::string current = ReadWholeHeldFile(file);
    // Not truncated yet, or rewritten to the very same bytes: nothing to
    // put back.
    if (current.size() >= content.size() && current.compare(0, content.size(), content) == 0) {
      RemoveRescueCopy(journalPath);
      return RescueOutcome::kRestored;
    }
    content = MergeRescued(content, current);
    // The merge is made durable before the journal is overwritten, so a
    // crash while writing it redoes the same write.
    WriteCopy(journalPath, kMerged, content);
  }
  file.Seek(0, platform::BinaryFile::kBegin);
  file.Write(content.data(), content.size());
  file.SetLength(content.size());
  file.Flush();
  RemoveRescueCopy(journalPath);
  return RescueOutcome::kRestored;
}

}  // namespace journal
