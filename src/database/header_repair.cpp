// The record count in a table's header set to what the file's length
// holds, through the engine's raw file calls.
#include <cstring>

#include "engine/xbase.h"
#include "tasks/reindex_task.h"

namespace {

constexpr int kOpenAttempts = 3;
constexpr unsigned kHeaderBytes = 32;
// The engine's code for a header that contradicts its file.
constexpr int32_t kHeaderDamaged = e4header;

uint32_t ReadLe32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t ReadLe16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

int32_t zDllReIndexClientra::RepairTableHeader(const std::string& tablePath) {
  ENGINE4* context = engineContext;
  // Without a context no file of the table is touched.
  if (context == nullptr) return e4param;

  FILE4 file;
  std::memset(&file, 0, sizeof file);
  int rc = 0;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    context->errorCode = 0;
    rc = file4open(&file, context, tablePath.c_str(), 1);
    if (rc == 0) break;
  }
  if (rc != 0) {
    context->errorCode = 0;
    // A file held by someone else is left to the open of the reindex,
    // which waits for it.
    return rc == r4noOpen ? 0 : rc;
  }

  unsigned char header[kHeaderBytes];
  long got = file4read(&file, 0, header, kHeaderBytes);
  if (got < 0) {
    file4close(&file);
    context->errorCode = 0;
    return static_cast<int32_t>(got);
  }
  if (got < static_cast<long>(kHeaderBytes)) {
    // Not even a whole header: nothing to repair from, and no table.
    file4close(&file);
    context->errorCode = 0;
    return kHeaderDamaged;
  }

  const uint32_t stored = ReadLe32(header + 4);
  const int32_t headerLength = ReadLe16(header + 8);
  const int32_t recordLength = ReadLe16(header + 10);
  if (recordLength == 0) {
    file4close(&file);
    context->errorCode = 0;
    return static_cast<int32_t>(got);
  }

  const long lengthLow = file4lenLow(&file);
  if (lengthLow < 0) {
    file4close(&file);
    context->errorCode = 0;
    return static_cast<int32_t>(lengthLow);
  }
  const int32_t length = static_cast<int32_t>(static_cast<uint32_t>(lengthLow));
  // Compared before dividing: a file cut off less than one record short of
  // its header length would otherwise count 0 records.
  if (length < headerLength) {
    // Shorter than its own header: a count cannot make it a table.
    file4close(&file);
    context->errorCode = 0;
    return kHeaderDamaged;
  }
  const int32_t expected = (length - headerLength) / recordLength;

  int written = 0;
  if (stored != static_cast<uint32_t>(expected)) {
    unsigned char count[4] = {
        static_cast<unsigned char>(expected), static_cast<unsigned char>(expected >> 8),
        static_cast<unsigned char>(expected >> 16), static_cast<unsigned char>(expected >> 24)};
    written = file4write(&file, 4, count, 4);
  }
  int closed = file4close(&file);
  int32_t result = written < 0 ? written : closed;
  if (result != 0) context->errorCode = 0;
  return result;
}
