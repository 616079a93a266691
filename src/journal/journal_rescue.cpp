#include "journal/journal_rescue.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "journal/journal_format.h"
#include "platform/os/env.h"
#include "platform/os/path.h"

namespace journal {
namespace {

constexpr char kTempInfix[] = ".rescue.";
constexpr char kLegacyTempSuffix[] = ".rescue.tmp~";  // the fixed name of earlier versions
constexpr size_t kStreamChunk = 1 << 20;

// A bare file name has no directory part; "./" then stands for the current directory.
std::string DirectoryOf(const std::string& path) {
  std::string dir = platform::DirectoryPart(path);
  return dir.empty() ? "./" : dir;
}

[[noreturn]] void Fail(const platform::Status& s, const std::string& path) { platform::ThrowFileException(s, path); }

void Check(const platform::Status& s, const std::string& path) {
  if (!s.ok()) Fail(s, path);
}

// A new temporary beside the journal for its copy; *out names it.
std::unique_ptr<platform::File> CreateCopyTemp(const std::string& journalPath) {
  std::unique_ptr<platform::File> f;
  const std::string prefix = platform::FileNamePart(journalPath) + kTempInfix;
  Check(platform::DefaultEnv()->CreateTempFile(DirectoryOf(journalPath), prefix, &f), RescuePath(journalPath));
  return f;
}

// Makes the written temporary the journal's copy: the journal's access,
// durable, renamed into place, the directory synced. The temporary goes
// when any step fails.
void CommitCopy(const std::string& journalPath, std::unique_ptr<platform::File> f) {
  platform::Env* env = platform::DefaultEnv();
  const std::string temp = f->path();
  // Access and content are settled before the rename, so whatever appears under the rescue name is
  // already complete on disk.
  platform::Status s = env->MatchAccess(f.get(), journalPath);
  if (s.ok()) s = f->Sync();
  // The file is closed even after a failure, but the first error is the one reported.
  platform::Status c = f->Close();
  if (s.ok()) s = c;
  if (s.ok()) s = env->RenameFile(temp, RescuePath(journalPath));
  if (!s.ok()) {
    env->RemoveFile(temp);
    Fail(s, RescuePath(journalPath));
  }
  // Makes the rename itself durable. A failure here still throws, though the copy already stands
  // under its final name.
  Check(env->SyncDirectory(DirectoryOf(journalPath)), RescuePath(journalPath));
}

void WriteCopy(const std::string& journalPath, const std::string& bytes) {
  std::unique_ptr<platform::File> f = CreateCopyTemp(journalPath);
  platform::Status s = f->WriteAt(0, bytes.data(), bytes.size());
  if (!s.ok()) {
    const std::string temp = f->path();
    f->Close();
    platform::DefaultEnv()->RemoveFile(temp);
    Fail(s, RescuePath(journalPath));
  }
  CommitCopy(journalPath, std::move(f));
}

// The copy's header, or false when there is none to read.
bool ReadHeader(const std::string& journalPath, char header[kRescueHeaderSize]) {
  std::unique_ptr<platform::File> f;
  const std::string path = RescuePath(journalPath);
  platform::Status s = platform::DefaultEnv()->OpenFile(path, platform::kOpenRead, &f);
  if (!s.ok()) {
    if (s.kind() == platform::Status::kNotFound) return false;
    Fail(s, path);
  }
  size_t got = 0;
  s = f->ReadAt(0, header, kRescueHeaderSize, &got);
  f->Close();
  Check(s, path);
  return got == kRescueHeaderSize;
}

// Compares the whole header except the state byte, which may be planned or writing. A copy with
// another length or checksum, or one saved for a merge, is not this rewrite's.
bool IsOwn(const char header[kRescueHeaderSize], const RescueStamp& stamp) {
  const std::string expected = RescueHeader(RescueCopy::kPlanned, stamp.length, stamp.checksum);
  const char state = header[kRescueStateOffset];
  return (state == RescueCopy::kPlanned || state == RescueCopy::kWriting) &&
         std::memcmp(header, expected.data(), kRescueStateOffset) == 0 &&
         std::memcmp(header + kRescueStateOffset + 1, expected.data() + kRescueStateOffset + 1,
                     kRescueHeaderSize - kRescueStateOffset - 1) == 0;
}

// Moves a copy that cannot be read as one to a free name beside it.
bool MoveAside(const std::string& journalPath, std::string* aside) {
  platform::Env* env = platform::DefaultEnv();
  const std::string base = RescuePath(journalPath) + ".unreadable";
  // Tries ".unreadable", then "-2" up to "-999", passing over names already taken so that an
  // earlier copy set aside is kept. These names do not end in ".tmp", so the removal of stale
  // temporaries leaves them alone.
  for (int n = 1; n < 1000; ++n) {
    std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    if (env->FileExists(name)) continue;
    if (!env->RenameFile(RescuePath(journalPath), name).ok()) return false;
    env->SyncDirectory(DirectoryOf(journalPath));
    *aside = name;
    return true;
  }
  return false;
}

}  // namespace

std::string RescuePath(const std::string& journalPath) { return journalPath + kRescueSuffix; }

std::string JournalOfRescueTemp(const std::string& name) {
  // Searches from the end, because the journal's own name may contain the infix.
  // "a.jn1.rescue.x7.tmp" yields "a.jn1"; ".rescue..tmp", with nothing between infix and ending,
  // is not a temporary.
  const size_t at = name.rfind(kTempInfix);
  if (at == std::string::npos || at == 0) return "";
  const std::string tail = name.substr(at);
  const bool temp = tail == kLegacyTempSuffix ||
                    (tail.size() > std::strlen(kTempInfix) + 4 && tail.compare(tail.size() - 4, 4, ".tmp") == 0);
  return temp ? name.substr(0, at) : "";
}

bool IsRescueTempName(const std::string& journalName, const std::string& name) {
  // JournalOfRescueTemp answers "" for ordinary files, so without the first test an empty journal
  // name would match them and RemoveStaleRescueTemps would delete them.
  return !journalName.empty() && JournalOfRescueTemp(name) == journalName;
}

RescueStamp SaveRescueCopy(const std::string& journalPath, platform::BinaryFile& held, const RewritePlan& plan) {
  // The journal's bytes go from the held file to the copy a piece at a
  // time: a journal near the load limit is not held in memory twice.
  const uint64_t length = held.GetLength();
  std::unique_ptr<platform::File> f = CreateCopyTemp(journalPath);
  const std::string temp = f->path();
  try {
    const std::string head = PlannedPayloadHead(length);
    uint64_t checksum = RescueChecksum(kRescueChecksumSeed, head);
    uint64_t at = kRescueHeaderSize;
    Check(f->WriteAt(at, head.data(), head.size()), temp);
    at += head.size();
    std::string chunk(size_t(std::min<uint64_t>(length, kStreamChunk)), '\0');
    held.Seek(0, platform::BinaryFile::kBegin);
    for (uint64_t done = 0; done < length;) {
      const size_t want = size_t(std::min<uint64_t>(length - done, chunk.size()));
      const size_t got = held.Read(chunk.data(), want);
      if (got != want) Fail(platform::Status::Error(platform::Status::kIoError, 0, "journal shorter than its length"), journalPath);
      checksum = RescueChecksum(checksum, std::string_view(chunk.data(), got));
      Check(f->WriteAt(at, chunk.data(), got), temp);
      at += got;
      done += got;
    }
    const std::string tail =
        PlannedPayloadTail(plan.truncatedLength, plan.rewrite, plan.hasFinalCounter, plan.finalCounter,
                           plan.truncatedCounter == plan.finalCounter);
    checksum = RescueChecksum(checksum, tail);
    Check(f->WriteAt(at, tail.data(), tail.size()), temp);
    const RescueStamp stamp{head.size() + length + tail.size(), checksum};
    const std::string header = RescueHeader(RescueCopy::kPlanned, stamp.length, stamp.checksum);
    Check(f->WriteAt(0, header.data(), header.size()), temp);
    CommitCopy(journalPath, std::move(f));
    return stamp;
  } catch (...) {
    if (f) {
      f->Close();
      platform::DefaultEnv()->RemoveFile(temp);
    }
    throw;
  }
}

// False means the copy is gone or belongs to another rewrite, and the caller must then leave the
// journal unwritten.
bool MarkRescueWriting(const std::string& journalPath, const RescueStamp& stamp) {
  char header[kRescueHeaderSize];
  if (!ReadHeader(journalPath, header) || !IsOwn(header, stamp)) return false;
  // A repeated call, as after a retry, finds the mark set and writes nothing.
  if (header[kRescueStateOffset] == RescueCopy::kWriting) return true;
  const std::string path = RescuePath(journalPath);
  std::unique_ptr<platform::File> f;
  Check(platform::DefaultEnv()->OpenFile(path, platform::kOpenReadWrite, &f), path);
  const char state = RescueCopy::kWriting;
  // Only the state byte changes, so the stamp still matches. It is synced before returning, so the
  // mark is on disk before the write-back begins.
  platform::Status s = f->WriteAt(kRescueStateOffset, &state, 1);
  if (s.ok()) s = f->Sync();
  platform::Status c = f->Close();
  Check(s.ok() ? c : s, path);
  return true;
}

void RemoveOwnRescueCopy(const std::string& journalPath, const RescueStamp& stamp) {
  char header[kRescueHeaderSize];
  if (ReadHeader(journalPath, header) && IsOwn(header, stamp)) RemoveRescueCopy(journalPath);
}

void RemoveRescueCopy(const std::string& journalPath) {
  platform::Env* env = platform::DefaultEnv();
  const std::string path = RescuePath(journalPath);
  platform::Status s = env->RemoveFile(path);
  if (s.kind() == platform::Status::kAccessDenied) {
    // A copy made of a read-only journal is read-only too.
    env->SetReadOnly(path, false);
    s = env->RemoveFile(path);
  }
  // A copy that is already gone counts as removed, so the call can be repeated.
  if (!s.ok() && s.kind() != platform::Status::kNotFound) Fail(s, path);
  Check(env->SyncDirectory(DirectoryOf(journalPath)), path);
}

// The names are bare file names, matched against this journal's name only. A temporary that cannot
// be removed is left without an error.
void RemoveStaleRescueTemps(const std::string& journalPath, const std::vector<std::string>& names) {
  const std::string dir = platform::WithTrailingSeparator(DirectoryOf(journalPath));
  const std::string journalName = platform::FileNamePart(journalPath);
  for (const std::string& name : names) {
    if (IsRescueTempName(journalName, name)) platform::DefaultEnv()->RemoveFile(dir + name);
  }
}

std::string ReadWholeHeldFile(platform::BinaryFile& file) {
  uint64_t length = file.GetLength();
  std::string bytes(size_t(length), '\0');
  file.Seek(0, platform::BinaryFile::kBegin);
  size_t got = file.Read(bytes.data(), bytes.size());
  // Keeps only what was read when the file yields fewer bytes than its length.
  bytes.resize(got);
  return bytes;
}

RescueOutcome RestoreRescueCopy(const std::string& journalPath, platform::BinaryFile& file, std::string* aside) {
  const std::string path = RescuePath(journalPath);
  std::string bytes;
  platform::Status s = platform::ReadWholeFile(path, &bytes);
  if (s.kind() == platform::Status::kNotFound) return RescueOutcome::kNone;
  RescueCopy copy;
  if (!s.ok() || !ParseRescueCopy(bytes, &copy)) {
    return MoveAside(journalPath, aside) ? RescueOutcome::kMovedAside : RescueOutcome::kKept;
  }
  // Frees the raw copy before the journal is read, to keep the two buffers from being held
  // together.
  bytes.clear();
  bytes.shrink_to_fit();

  const std::string current = ReadWholeHeldFile(file);
  RestorePlan plan = PlanRestore(copy, current);
  if (plan.action == RestorePlan::kKeep) {
    // Only the four counter bytes are overwritten; the entries stay as they are.
    if (plan.setCounter) {
      uint8_t counter[kCounterSize];
      EncodeCounter(plan.counter, counter);
      file.Seek(0, platform::BinaryFile::kBegin);
      file.Write(counter, sizeof counter);
    }
    // The journal kept may be a write-back whose own sync failed: it is
    // made durable before the copy that can redo it goes.
    file.Flush();
  } else {
    // Writing merged content over the journal destroys the state it was merged from. The merge
    // therefore replaces the copy first, so a crash during the write below can be made good from
    // it.
    if (plan.saveMerge) {
      RescueCopy merge;
      merge.state = RescueCopy::kMergedWithBase;
      merge.original = plan.content;
      // The checksum starts after the counter, so a changed counter alone does not alter it: for a
      // 104-byte journal with a counter it covers 100 bytes, while baseLength is 104.
      const size_t from = std::min(EntriesOffset(current), current.size());
      merge.baseLength = current.size();
      merge.baseChecksum = RescueChecksum(std::string_view(current).substr(from));
      WriteCopy(journalPath, EncodeRescueCopy(merge));
    }
    file.Seek(0, platform::BinaryFile::kBegin);
    file.Write(plan.content.data(), plan.content.size());
    // Cuts off the old end when the new content is shorter: 900 bytes written over 1000 leave 900.
    file.SetLength(plan.content.size());
    file.Flush();
  }
  // Reached only after the flush; an exception before this point leaves a copy in place for the
  // next load.
  RemoveRescueCopy(journalPath);
  return RescueOutcome::kRestored;
}

}  // namespace journal
