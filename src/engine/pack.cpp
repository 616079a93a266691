#include "engine/pack.h"

#include <cstring>
#include <ctime>

#include "engine/errors.h"
#include "platform/os/path.h"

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
int WritePackedTable(Table* table, const std::string& path, uint32_t* kept) {
  platform::Env* env = platform::DefaultEnv();
  std::unique_ptr<platform::File> out;
  if (!env->OpenFile(path, platform::kOpenReadWrite | platform::kOpenCreate | platform::kOpenTruncate, &out).ok())
    return kErrCreate;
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
    int rc = table->ReadRecords(r, n, &batch);
    if (rc != kOk) return rc;
    buf.clear();
    for (uint32_t i = 0; i < n; ++i) {
      const char* rec = batch.data() + size_t(i) * recLen;
      if (rec[0] == '*') continue;
      size_t off = buf.size();
      buf.append(rec, recLen);
      if (cipher && cipher->Encrypt(CipherDomain::kRecord, next, reinterpret_cast<uint8_t*>(buf.data() + off), recLen) != kOk)
        return kErrCrypto;
      ++next;
    }
    if (!buf.empty() && !out->WriteAt(at, buf.data(), buf.size()).ok()) return kErrWrite;
    at += buf.size();
  }
  const char eof = 0x1A;
  if (!out->WriteAt(at, &eof, 1).ok()) return kErrWrite;
  *kept = next - 1;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  header[1] = uint8_t(tm.tm_year % 256);
  header[2] = uint8_t(tm.tm_mon + 1);
  header[3] = uint8_t(tm.tm_mday);
  for (int i = 0; i < 4; ++i) header[4 + i] = uint8_t(*kept >> (8 * i));
  if (!out->WriteAt(0, header.data(), header.size()).ok()) return kErrWrite;
  if (!out->Sync().ok()) return kErrSync;
  if (!out->Close().ok()) return kErrClose;
  return kOk;
}

}  // namespace

int PackTable(Table* table, Index* index) {
  if (!table) return kErrStruct;
  if (table->options().readOnly) return kErrReadOnly;
  platform::Env* env = platform::DefaultEnv();
  const std::string tablePath = table->path();
  const std::string tableTemp = tablePath + kPackSuffix;
  const std::string indexTemp = index ? index->path() + kPackSuffix : std::string();
  env->RemoveFile(tableTemp);
  if (index) env->RemoveFile(indexTemp);
  int rc = table->Flush();
  if (rc != kOk) return rc;

  uint32_t kept = 0;
  rc = WritePackedTable(table, tableTemp, &kept);
  if (rc == kOk && index) {
    // The new index is built over the new table, so its record numbers match.
    Options o = table->options();
    o.exclusive = false;
    std::unique_ptr<Table> packed;
    rc = Table::Open(tableTemp, o, &packed);
    if (rc == kOk) rc = Index::BuildFile(packed.get(), indexTemp, index->Definitions());
    if (packed) packed->Close();
  }
  if (rc == kOk) env->SyncDirectory(DirOf(tablePath));
  if (rc != kOk) {
    env->RemoveFile(tableTemp);
    if (index) env->RemoveFile(indexTemp);
    return rc;
  }
  // The commit point: from here on the new table is the table.
  if (!env->RenameFile(tableTemp, tablePath).ok()) {
    env->RemoveFile(tableTemp);
    if (index) env->RemoveFile(indexTemp);
    return kErrRename;
  }
  env->SyncDirectory(DirOf(tablePath));
  if (index) {
    if (!env->RenameFile(indexTemp, index->path()).ok()) return kErrRename;  // finished by the next open
    env->SyncDirectory(DirOf(index->path()));
  }
  rc = table->ReplaceAfterPack();
  if (rc != kOk) return rc;
  if (index) return index->Reopen(table);
  return kOk;
}

int RecoverInterruptedPack(const std::string& tablePath, const Options& options) {
  platform::Env* env = platform::DefaultEnv();
  const std::string tableTemp = tablePath + kPackSuffix;
  const std::string indexPath = ProductionIndexOf(tablePath);
  const std::string indexTemp = indexPath + kPackSuffix;
  if (env->FileExists(tableTemp)) {
    // The table was never replaced: the old files stand, the new ones go.
    if (!env->RemoveFile(tableTemp).ok()) return kErrRemove;
    if (env->FileExists(indexTemp) && !env->RemoveFile(indexTemp).ok()) return kErrRemove;
    return kOk;
  }
  if (env->FileExists(indexTemp) && env->FileExists(tablePath)) {
    // The table was replaced; its new index is whole and durable: put it in place.
    if (!env->RenameFile(indexTemp, indexPath).ok()) return kErrRename;
    env->SyncDirectory(DirOf(indexPath));
  }
  return kOk;
}

}  // namespace engine
