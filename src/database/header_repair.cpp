// The record count in a table's header set to what the file's length
// holds, through the engine's raw file calls. Only a header that is a
// table's is written: a wrong guess at a count makes the pack drop records.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "database/table_maintenance.h"
#include "engine/xbase.h"
#include "platform/os/env.h"

namespace database {
namespace {

constexpr unsigned kHeaderBytes = 32;
constexpr unsigned kDescriptorBytes = 32;
constexpr unsigned char kDescriptorEnd = 0x0D;
// The engine's codes for a header that contradicts its file and for a
// length that cannot be read.
constexpr int32_t kHeaderDamaged = e4header;
constexpr int32_t kLengthUnknown = e4length;
constexpr int32_t kRecordDamaged = e4recordDamaged;

uint32_t ReadLe32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t ReadLe16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// A table's header: a known version, field descriptors ended by 0x0D inside
// the header, and a record length of the deletion flag plus every field.
// Anything else (a text file, an archive, a damaged header) is no table
// whose count could be told from its length.
bool IsTableHeader(const std::vector<unsigned char>& header, uint16_t recordLength) {
  if (!file4tableVersion(header[0])) return false;
  uint32_t fieldBytes = 0;
  int fields = 0;
  size_t pos = kHeaderBytes;
  while (pos < header.size() && header[pos] != kDescriptorEnd) {
    if (pos + kDescriptorBytes > header.size()) return false;
    fieldBytes += header[pos + 16];
    ++fields;
    pos += kDescriptorBytes;
  }
  if (pos >= header.size() || fields == 0) return false;
  return 1 + fieldBytes == recordLength;
}

// Whether a record the header counts is damaged, read through the engine
// (decrypted). Only asked before a count is raised, which happens seldom: the
// index build reads every record anyway once the count is right. A table the
// engine cannot open is left to the build, which meets the same failure.
bool CountedRecordDamaged(TableMaintenance& tables, ENGINE4* context, const std::string& tablePath) {
  TABLE4* table = tables.OpenTable(tablePath);
  if (table == nullptr) {
    context->errorCode = 0;
    return false;
  }
  bool damaged = false;
  const long count = d4recCountDo2(table, 0);
  for (long r = 1; r <= count && !damaged; ++r) {
    damaged = d4go(table, r) == kRecordDamaged;
    context->errorCode = 0;
  }
  d4close(table);
  context->errorCode = 0;
  return damaged;
}

}  // namespace

int32_t TableMaintenance::RepairTableHeader(const std::string& tablePath) {
  bool raise = false;
  const int32_t result = RepairCount(tablePath, false, &raise);
  if (!raise) return result;
  // Records past the header's count are no records yet and are not judged;
  // the build judges them once the count takes them in.
  if (CountedRecordDamaged(*this, context_, tablePath)) return kRecordDamaged;
  return RepairCount(tablePath, true, &raise);
}

int32_t TableMaintenance::RepairCount(const std::string& tablePath, bool mayRaise, bool* raise) {
  ENGINE4* context = context_;
  // Without a context no file of the table is touched.
  if (context == nullptr) return e4param;
  *raise = false;

  FILE4 file;
  std::memset(&file, 0, sizeof file);
  int rc = 0;
  for (int attempt = 0; attempt < retry_.headerOpenAttempts; ++attempt) {
    context->errorCode = 0;
    rc = file4open(&file, context, tablePath.c_str(), 1);
    if (rc == 0) break;
  }
  if (rc != 0) {
    if (rc != r4noOpen) Keep(rc);
    context->errorCode = 0;
    // A file held by someone else is left to the open of the reindex,
    // which waits for it.
    return rc == r4noOpen ? 0 : rc;
  }
  // Every way out below closes the file and leaves the error code at 0.
  auto done = [&](int32_t result) {
    if (result != 0) Keep(result);
    file4close(&file);
    context->errorCode = 0;
    return result;
  };

  unsigned char fixed[kHeaderBytes];
  long got = file4read(&file, 0, fixed, kHeaderBytes);
  if (got < 0) return done(static_cast<int32_t>(got));
  // Not even a whole header: nothing to repair from, and no table.
  if (got < static_cast<long>(kHeaderBytes)) return done(kHeaderDamaged);

  const uint32_t stored = ReadLe32(fixed + 4);
  const uint16_t headerLength = ReadLe16(fixed + 8);
  const uint16_t recordLength = ReadLe16(fixed + 10);
  if (recordLength == 0) return done(static_cast<int32_t>(got));

  // The count is 32 bits, the file is not: the length is the whole one.
  // The open file's low 32 bits confirm the path still names that file.
  uint64_t length = 0;
  const long lengthLow = file4lenLow(&file);
  if (lengthLow < 0) return done(static_cast<int32_t>(lengthLow));
  if (!platform::DefaultEnv()->GetFileSize(tablePath, &length).ok() ||
      static_cast<uint32_t>(length) != static_cast<uint32_t>(lengthLow))
    return done(kLengthUnknown);
  // Shorter than its own header: a count cannot make it a table. Compared
  // before dividing, which would otherwise give 0 records.
  if (length < headerLength || headerLength <= kHeaderBytes) return done(kHeaderDamaged);

  std::vector<unsigned char> header(headerLength);
  got = file4read(&file, 0, header.data(), headerLength);
  if (got < 0) return done(static_cast<int32_t>(got));
  if (got < static_cast<long>(headerLength) || !IsTableHeader(header, recordLength)) return done(kHeaderDamaged);

  const uint64_t expected = (length - headerLength) / recordLength;
  // More records than the format can count: no count would be true.
  if (expected > UINT32_MAX) return done(kHeaderDamaged);

  // A count that takes in more records changes what the build and the pack
  // read: the records counted so far are looked at first, with the file
  // closed (an exclusive open admits no second one).
  if (stored < expected && !mayRaise) {
    *raise = true;
    return done(0);
  }
  int written = 0;
  if (stored != expected) {
    const uint32_t count = static_cast<uint32_t>(expected);
    unsigned char bytes[4] = {static_cast<unsigned char>(count), static_cast<unsigned char>(count >> 8),
                              static_cast<unsigned char>(count >> 16), static_cast<unsigned char>(count >> 24)};
    written = file4write(&file, 4, bytes, 4);
  }
  int closed = file4close(&file);
  int32_t result = written < 0 ? written : closed;
  if (result != 0) {
    Keep(result);
    context->errorCode = 0;
  }
  return result;
}

// The checks of RepairCount in its order, over a plain read of the file.
HeaderForecast ForecastHeaderRepair(const std::string& tablePath) {
  HeaderForecast f;
  platform::Env* env = platform::DefaultEnv();
  std::unique_ptr<platform::File> file;
  // A file the repair cannot open is left to the reindex's open.
  if (!env->OpenFile(tablePath, platform::kOpenRead, &file).ok()) return f;
  unsigned char fixed[kHeaderBytes];
  size_t got = 0;
  uint64_t length = 0;
  if (!file->ReadAt(0, fixed, kHeaderBytes, &got).ok() || !file->Size(&length).ok()) {
    f.code = kLengthUnknown;
    return f;
  }
  if (got < kHeaderBytes) {
    f.code = kHeaderDamaged;
    return f;
  }
  f.stored = ReadLe32(fixed + 4);
  const uint16_t headerLength = ReadLe16(fixed + 8);
  const uint16_t recordLength = ReadLe16(fixed + 10);
  // The repair gives the bytes it read, which fails the table.
  if (recordLength == 0) {
    f.code = static_cast<int32_t>(got);
    return f;
  }
  if (length < headerLength || headerLength <= kHeaderBytes) {
    f.code = kHeaderDamaged;
    return f;
  }
  std::vector<unsigned char> header(headerLength);
  if (!file->ReadAt(0, header.data(), headerLength, &got).ok() || got < headerLength ||
      !IsTableHeader(header, recordLength)) {
    f.code = kHeaderDamaged;
    return f;
  }
  const uint64_t expected = (length - headerLength) / recordLength;
  if (expected > UINT32_MAX) {
    f.code = kHeaderDamaged;
    return f;
  }
  f.expected = static_cast<uint32_t>(expected);
  f.read = true;
  file->Close();
  return f;
}

}  // namespace database
