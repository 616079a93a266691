#include "engine/pack.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "engine/errors.h"
#include "platform/path.h"

namespace engine {
namespace {

std::string DirOf(const std::string& path) {
  std::string d = platform::DirectoryPart(path);
  return d.empty() ? "." : d;
}

std::string ProductionIndexOf(const std::string& tablePath) {
  std::string dir = platform::DirectoryPart(tablePath);
  std::string name = platform::FileNamePart(tablePath);
  size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  bool upper = ext.size() > 1 && ext[1] >= 'A' && ext[1] <= 'Z';
  return platform::DefaultEnv()->ResolvePath(dir + base + (upper ? ".CDX" : ".cdx"));
}

// Writes the live records of `table` into a new file at `path`, durable.
Status WritePackedTable(Table* table, const std::string& path, uint32_t* kept) {
  platform::Env* env = platform::DefaultEnv();
  std::unique_ptr<platform::File> out;
  platform::Status s =
      env->OpenFile(path, platform::kOpenReadWrite | platform::kOpenCreate | platform::kOpenTruncate, &out);
  if (!s.ok()) return Status::FromEnv(kErrCreate, s);
  std::vector<uint8_t> header = table->rawHeader();
  const uint16_t recLen = table->recordLength();
  const uint32_t count = table->recordCount();
  const FileCipher* cipher = table->cipher();
  uint64_t at = header.size();
  std::string batch, buf;
  uint32_t next = 1;
  const uint32_t perBatch = std::max<uint32_t>(1, uint32_t((1u << 20) / recLen));
  for (uint32_t r = 1; r <= count; r += perBatch) {
    uint32_t n = std::min(perBatch, count - r + 1);
    Status rc = table->ReadRecords(r, n, &batch);
    if (!rc.ok()) return rc;
    buf.clear();
    for (uint32_t i = 0; i < n; ++i) {
      const char* rec = batch.data() + size_t(i) * recLen;
      if (rec[0] == '*') continue;
      size_t off = buf.size();
      buf.append(rec, recLen);
      if (cipher && cipher->Encrypt(CipherDomain::kRecord, next, reinterpret_cast<uint8_t*>(buf.data() + off), recLen) != kOk)
        return Status(kErrCrypto, path);
      ++next;
    }
    if (!buf.empty()) {
      s = out->WriteAt(at, buf.data(), buf.size());
      if (!s.ok()) return Status::FromEnv(kErrWrite, s);
    }
    at += buf.size();
  }
  const char eof = 0x1A;
  s = out->WriteAt(at, &eof, 1);
  if (!s.ok()) return Status::FromEnv(kErrWrite, s);
  *kept = next - 1;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  header[1] = uint8_t(tm.tm_year % 256);
  header[2] = uint8_t(tm.tm_mon + 1);
  header[3] = uint8_t(tm.tm_mday);
  for (int i = 0; i < 4; ++i) header[4 + i] = uint8_t(*kept >> (8 * i));
  s = out->WriteAt(0, header.data(), header.size());
  if (!s.ok()) return Status::FromEnv(kErrWrite, s);
  s = out->Sync();
  if (!s.ok()) return Status::FromEnv(kErrSync, s);
  s = out->Close();
  if (!s.ok()) return Status::FromEnv(kErrClose, s);
  return kOk;
}

// What a table file held when the pack read it: its length and a hash of
// every byte. Read by path, so a file renamed over the table counts too.
struct Fingerprint {
  uint64_t size = 0;
  uint64_t hash = 0;
  bool operator==(const Fingerprint&) const = default;
};

Status TakeFingerprint(const std::string& path, Fingerprint* out) {
  std::unique_ptr<platform::File> f;
  platform::Status s = platform::DefaultEnv()->OpenFile(path, platform::kOpenRead, &f);
  if (!s.ok()) return Status::FromEnv(kErrOpen, s);
  Fingerprint fp;
  s = f->Size(&fp.size);
  if (!s.ok()) return Status::FromEnv(kErrLength, s);
  std::vector<uint8_t> buf(1 << 20);
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint64_t at = 0; at < fp.size;) {
    size_t want = size_t(std::min<uint64_t>(buf.size(), fp.size - at));
    size_t got = 0;
    s = f->ReadAt(at, buf.data(), want, &got);
    if (!s.ok()) return Status::FromEnv(kErrRead, s);
    if (got == 0) break;  // shorter than it said: the hash and size still differ
    // Eight bytes a step; FNV-style mixing is plenty to notice a change.
    size_t i = 0;
    for (; i + 8 <= got; i += 8) {
      uint64_t w;
      std::memcpy(&w, buf.data() + i, 8);
      h = (h ^ w) * 0x100000001b3ull;
      h ^= h >> 29;
    }
    for (; i < got; ++i) h = (h ^ buf[i]) * 0x100000001b3ull;
    at += got;
  }
  f->Close();
  fp.hash = h;
  *out = fp;
  return kOk;
}

}  // namespace

Status PackTable(Table* table, Index* index) {
  if (!table) return kErrStruct;
  if (table->options().readOnly) return kErrReadOnly;
  platform::Env* env = platform::DefaultEnv();
  const std::string tablePath = table->path();
  const std::string tableTemp = tablePath + kPackSuffix;
  const std::string indexTemp = index ? index->path() + kPackSuffix : std::string();
  env->RemoveFile(tableTemp);
  if (index) env->RemoveFile(indexTemp);
  Status rc = table->Flush();
  if (!rc.ok()) return rc;
  // Another program may write the table while it is packed (with no lock, or
  // one this open does not exclude): the pack commits only over what it read.
  Fingerprint before;
  rc = TakeFingerprint(tablePath, &before);
  if (!rc.ok()) return rc;

  uint32_t kept = 0;
  rc = WritePackedTable(table, tableTemp, &kept);
  if (rc.ok() && index) {
    // The new index is built over the new table, so its record numbers match.
    Options o = table->options();
    o.exclusive = false;
    std::unique_ptr<Table> packed;
    rc = Table::Open(tableTemp, o, &packed);
    if (rc.ok()) rc = Index::BuildFile(packed.get(), indexTemp, index->Definitions());
    if (packed) packed->Close();
  }
  if (rc.ok()) env->SyncDirectory(DirOf(tablePath));
  if (rc.ok()) {
    Fingerprint now;
    rc = TakeFingerprint(tablePath, &now);
    if (rc.ok() && !(now == before)) rc = Status(kErrTableChanged, tablePath);
  }
  // The index leftover goes first: one left alone would read, at the next
  // open, as the new index of a committed pack.
  auto discard = [&] {
    if (index) env->RemoveFile(indexTemp);
    env->RemoveFile(tableTemp);
  };
  if (!rc.ok()) {
    discard();
    return rc;
  }
  // The commit point: from here on the new table is the table.
  platform::Status s = env->RenameFile(tableTemp, tablePath);
  if (!s.ok()) {
    discard();
    return Status::FromEnv(kErrRename, s);
  }
  env->SyncDirectory(DirOf(tablePath));
  if (index) {
    s = env->RenameFile(indexTemp, index->path());
    if (!s.ok()) return Status::FromEnv(kErrRename, s);  // finished by the next open
    env->SyncDirectory(DirOf(index->path()));
  }
  rc = table->ReplaceAfterPack();
  if (!rc.ok()) return rc;
  if (index) return index->Reopen(table);
  return kOk;
}

Status RecoverInterruptedPack(const std::string& tablePath, const Options& options) {
  platform::Env* env = platform::DefaultEnv();
  const std::string tableTemp = tablePath + kPackSuffix;
  const std::string indexPath = ProductionIndexOf(tablePath);
  const std::string indexTemp = indexPath + kPackSuffix;
  if (env->FileExists(tableTemp)) {
    // The table was never replaced: the old files stand, the new ones go.
    // The index leftover first: alone, it would read as a committed pack's.
    if (env->FileExists(indexTemp)) {
      platform::Status s = env->RemoveFile(indexTemp);
      if (!s.ok()) return Status::FromEnv(kErrRemove, s);
    }
    platform::Status s = env->RemoveFile(tableTemp);
    if (!s.ok()) return Status::FromEnv(kErrRemove, s);
    return kOk;
  }
  if (env->FileExists(indexTemp) && env->FileExists(tablePath)) {
    // The table was replaced; its new index is whole and durable: put it in place.
    platform::Status s = env->RenameFile(indexTemp, indexPath);
    if (!s.ok()) return Status::FromEnv(kErrRename, s);
    env->SyncDirectory(DirOf(indexPath));
  }
  return kOk;
}

}  // namespace engine
