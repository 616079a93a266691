// The treatment of one client table: header repair, index rebuild from the
// catalogue, duplicate-key removal and pack.
#include <string>

#include "database/catalogue.h"
#include "engine/xbase.h"
#include "platform/os/clock.h"
#include "platform/os/env.h"
#include "platform/os/path.h"
#include "tasks/reindex_task.h"

namespace {

constexpr int kOpenAttempts = 6;
constexpr int kRemoveAttempts = 6;
constexpr uint32_t kRetryWaitMs = 10000;

constexpr int32_t kNoTableExtension = -200;
// The engine's codes for a failed open and for a call without its context.
constexpr int32_t kOpenFailed = -60;
constexpr int32_t kNoContext = -930;
// The engine's code for a file that cannot be removed.
constexpr int32_t kIndexNotRemoved = -80;

// Takes the context's error code as the result of a failed call and clears
// it, so the next call starts clean.
int32_t TakeError(ENGINE4* context, int32_t fallback) {
  int32_t code = context->errorCode != 0 ? context->errorCode : fallback;
  context->errorCode = 0;
  return code;
}

// The table's path in lower case with every ".dbf" turned into ".cdx";
// empty when there is none.
std::string IndexPathOf(const std::string& tablePath) {
  std::string path = platform::ToLowerAscii(tablePath);
  size_t at = path.find(".dbf");
  if (at == std::string::npos) return std::string();
  for (; at != std::string::npos; at = path.find(".dbf", at + 4)) path.replace(at, 4, ".cdx");
  return path;
}

}  // namespace

int32_t zDllReIndexClientra::MaintainTable(const std::string& tablePath) {
  ENGINE4* context = engineContext;
  if (context == nullptr) return kNoContext;

  int32_t header = RepairTableHeader(tablePath);
  if (header != 0) return header;

  const int32_t rebuilt = ReindexTable(tablePath);
  if (rebuilt != 0 && rebuilt != r4unique) return rebuilt;

  TABLE4* table = OpenTable(tablePath);
  if (table == nullptr) return TakeError(context, kOpenFailed);

  if (rebuilt == 0) {
    // Open the new index so the pack rebuilds it over the kept records.
    i4open(table, nullptr);
    if (context->errorCode != 0) {
      int32_t code = context->errorCode;
      d4close(table);
      context->errorCode = 0;
      return code;
    }
  }

  int32_t packed = d4pack(table);
  if (packed == 0 && context->errorCode != 0) packed = context->errorCode;
  d4close(table);
  context->errorCode = 0;

  // Duplicates were met: the deleted ones are gone now, so one more build
  // gives the table its whole index.
  if (rebuilt == r4unique) return packed == 0 ? ReindexTable(tablePath) : packed;
  return packed;
}

int32_t zDllReIndexClientra::ReindexTable(const std::string& tablePath) {
  database::TableTags entry;
  int32_t found = database::GetTableTags(tablePath, &entry);
  if (found != 0) return found;
  return RebuildIndex(tablePath, entry.tags, entry.production);
}

int32_t zDllReIndexClientra::RebuildIndex(const std::string& tablePath, const TAG4DESC* tags,
                                          bool production) {
  ENGINE4* context = engineContext;
  if (context == nullptr) return kNoContext;

  const std::string indexPath = IndexPathOf(tablePath);
  if (indexPath.empty()) return kNoTableExtension;

  TABLE4* table = nullptr;
  int32_t openCode = 0;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    table = OpenTable(tablePath);
    if (table != nullptr) break;
    // Another workstation may hold the table; give it time to let go.
    openCode = TakeError(context, kOpenFailed);
    platform::Sleep(kRetryWaitMs);
  }
  if (table == nullptr) {
    context->errorCode = 0;
    return openCode;
  }

  // The engine builds the new index beside the old one and renames it into
  // place, so the old index stays until a whole new one replaces it: a
  // build that fails for want of room or on a tag the table cannot carry
  // leaves the table with the index it came with.
  i4create(table, production ? nullptr : indexPath.c_str(), tags);
  const int32_t built = context->errorCode;
  if (built == 0) {
    d4close(table);
    return 0;
  }

  context->errorCode = 0;
  if (built != r4unique) {
    d4close(table);
    context->errorCode = 0;
    return database::kUncatalogued;
  }
  // The pack that follows the scan moves records; an old index left beside
  // the table would then lead to the wrong ones. One that will not go stops
  // the treatment before anything is deleted.
  if (!RemoveFileWithRetry(indexPath)) {
    d4close(table);
    context->errorCode = 0;
    return kIndexNotRemoved;
  }

  int32_t deleted = 0;
  const int32_t sortCode = ScanDuplicates(table, tags, &deleted);
  context->errorCode = 0;
  d4close(table);
  context->errorCode = 0;
  // A failed sort stops the treatment, unless records were deleted: those
  // must still be packed away. When nothing was deleted the build failed
  // only on deleted records repeating a live key; the pack and the second
  // build that follow on 20 give the table its index back.
  if (sortCode != 0 && deleted == 0) return sortCode;
  return r4unique;
}

TABLE4* zDllReIndexClientra::OpenTable(const std::string& tablePath) {
  ENGINE4* context = engineContext;
  if (context == nullptr) return nullptr;
  const int32_t autoOpen = context->autoOpen;
  context->autoOpen = 0;
  TABLE4* table = d4open(context, tablePath.c_str());
  context->autoOpen = autoOpen;
  if (table != nullptr && context->errorCode != 0) {
    // Half open: close it and leave the code for the caller.
    int32_t code = context->errorCode;
    d4close(table);
    context->errorCode = code;
    table = nullptr;
  }
  return table;
}

bool zDllReIndexClientra::RemoveFileWithRetry(const std::string& path) {
  platform::Env* env = platform::DefaultEnv();
  if (!env->FileExists(path)) return true;
  for (int attempt = 0; attempt < kRemoveAttempts; ++attempt) {
    if (env->RemoveFile(path).ok()) return true;
    platform::Sleep(kRetryWaitMs);
  }
  return false;
}
