// The treatment of one client table: header repair, index rebuild from the
// catalogue, duplicate-key removal and pack.
#include "database/table_maintenance.h"

#include <memory>
#include <string>
#include <vector>

#include "database/catalogue.h"
#include "engine/errors.h"
#include "engine/index_name.h"
#include "engine/xbase.h"
#include "platform/os/activity.h"
#include "platform/os/env.h"
#include "platform/os/path.h"

namespace database {
namespace {

constexpr int32_t kNoTableExtension = -200;
// The engine's codes for a failed open and for a call without its context.
constexpr int32_t kOpenFailed = e4open;
constexpr int32_t kOpenLocked = e4locked;
constexpr int32_t kNoContext = e4param;
// The engine's code for a file that cannot be removed.
constexpr int32_t kIndexNotRemoved = e4remove;
constexpr int32_t kRecordDamaged = e4recordDamaged;

// Whether the index's directory holds another file whose name differs from
// the index's only in letter case. With the index gone, the lookup without
// regard to case would hand the index's name to that file.
bool NameHasAnotherCase(const std::string& indexPath) {
  const std::string dir = platform::DirectoryPart(indexPath);
  const std::string name = platform::FileNamePart(indexPath);
  std::vector<platform::DirEntry> entries;
  if (!platform::DefaultEnv()->ListDirectory(dir.empty() ? "." : dir, &entries).ok()) return false;
  for (const platform::DirEntry& e : entries)
    if (e.name != name && platform::EqualsNoCase(e.name, name)) return true;
  return false;
}

// Empties the old index where it is, so that its name stays the table's;
// tried as often as a removal. An emptied index is refused by every open,
// so it cannot lead to the wrong records either.
bool EmptyWithRetry(const std::string& path, const RetryPolicy& retry) {
  platform::Env* env = platform::DefaultEnv();
  for (int attempt = 0; attempt < retry.removeAttempts; ++attempt) {
    std::unique_ptr<platform::File> file;
    if (env->OpenFile(path, platform::kOpenWrite | platform::kOpenTruncate | platform::kOpenExclusive, &file).ok()) {
      const bool durable = file->Sync().ok();
      if (file->Close().ok() && durable) return true;
    }
    if (!platform::WaitBeforeRetry(path, "emptying the old index", "in use or read-only, to be emptied", attempt + 1,
                                   retry.removeAttempts, retry.waitMs))
      break;
  }
  return false;
}

// Opens that another program can end by letting go: the table held
// exclusively, or refused for now (the engine gives access denied the code
// of a failed open). A table that is no longer there, or a FIFO, directory
// or link in its place, is not waited for: the size is a regular file's only.
bool AnotherProgramMayClear(int32_t code, const std::string& tablePath) {
  if (code == kOpenLocked) return true;
  uint64_t size = 0;
  return code == kOpenFailed && platform::DefaultEnv()->GetFileSize(tablePath, &size).ok();
}

bool HasTableExtension(const std::string& tablePath) {
  const std::string name = platform::FileNamePart(tablePath);
  constexpr size_t kExtLength = 4;
  return name.size() >= kExtLength && platform::EqualsNoCase(name.substr(name.size() - kExtLength), ".dbf");
}

}  // namespace

// The build, the removal of the old index, the open and the pack all take
// this one name: the engine's.
std::string IndexPathOf(const std::string& tablePath) { return engine::ProductionIndexPathOf(tablePath); }

TableMaintenance::TableMaintenance(ENGINE4* context, RunCounters counters, RetryPolicy retry, ArchiveSettings archive)
    : context_(context), counters_(counters), retry_(retry), archive_(archive) {}

std::string ResultText(int32_t code) {
  switch (code) {
    case kUncatalogued: return "the table is not in the catalogue";
    case kNoTableExtension: return "the table's name does not end in .dbf";
    default: return engine::CodeText(code);
  }
}

int32_t TableMaintenance::Keep(int32_t code) {
  failure_ = context_ != nullptr && context_->errorCode == code ? error4message(context_) : "";
  return code;
}

int32_t TableMaintenance::TakeError(int32_t fallback) {
  const int32_t code = context_->errorCode != 0 ? context_->errorCode : fallback;
  Keep(code);
  context_->errorCode = 0;
  return code;
}

int32_t TableMaintenance::MaintainTable(const std::string& tablePath) {
  failure_.clear();
  const int32_t result = MaintainSteps(tablePath);
  if (result == 0) failure_.clear();
  else if (failure_.empty()) failure_ = ResultText(result);
  return result;
}

int32_t TableMaintenance::MaintainSteps(const std::string& tablePath) {
  ENGINE4* context = context_;
  if (context == nullptr) return kNoContext;

  int32_t header = RepairTableHeader(tablePath);
  if (header != 0) return header;

  const int32_t rebuilt = ReindexTable(tablePath);
  if (rebuilt != 0 && rebuilt != r4unique) return rebuilt;

  TABLE4* table = OpenTable(tablePath);
  if (table == nullptr) return TakeError(kOpenFailed);

  if (rebuilt == 0) {
    // Open the new index so the pack rebuilds it over the kept records.
    const std::string indexPath = IndexPathOf(tablePath);
    i4open(table, indexPath.c_str());
    if (context->errorCode != 0) {
      int32_t code = Keep(context->errorCode);
      d4close(table);
      context->errorCode = 0;
      return code;
    }
  }

  int32_t packed = ArchivedPack(table, archive_);
  if (packed == 0 && context->errorCode != 0) packed = context->errorCode;
  if (packed != 0) Keep(packed);
  d4close(table);
  context->errorCode = 0;

  // Duplicates were met: the deleted ones are gone now, so one more build
  // gives the table its whole index.
  if (rebuilt == r4unique) return packed == 0 ? ReindexTable(tablePath) : packed;
  return packed;
}

int32_t TableMaintenance::ReindexTable(const std::string& tablePath) {
  TableTags entry;
  int32_t found = GetTableTags(tablePath, &entry);
  if (found != 0) return Keep(found);
  return RebuildIndex(tablePath, entry.tags, entry.production);
}

int32_t TableMaintenance::RebuildIndex(const std::string& tablePath, const TAG4DESC* tags, bool production) {
  ENGINE4* context = context_;
  if (context == nullptr) return kNoContext;

  // Only a table named as one (".dbf") is rebuilt: another file's name is
  // no catalogue table's.
  if (!HasTableExtension(tablePath)) return Keep(kNoTableExtension);
  const std::string indexPath = IndexPathOf(tablePath);

  TABLE4* table = nullptr;
  int32_t openCode = 0;
  for (int attempt = 0; attempt < retry_.openAttempts; ++attempt) {
    table = OpenTable(tablePath);
    if (table != nullptr) break;
    openCode = TakeError(kOpenFailed);
    // A missing key, a damaged header or a file that is no table stays so
    // however long the run waits.
    if (!AnotherProgramMayClear(openCode, tablePath)) break;
    // Another workstation may hold the table; give it time to let go.
    if (!platform::WaitBeforeRetry(tablePath, "opening",
                                   openCode == kOpenLocked ? "held by another program" : "refused for now",
                                   attempt + 1, retry_.openAttempts, retry_.waitMs))
      break;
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

  if (built != r4unique) Keep(built);
  context->errorCode = 0;
  if (built != r4unique) {
    d4close(table);
    context->errorCode = 0;
    // The build reads every record first: a damaged one stops it before
    // any file is written, and the table is left as it is.
    return built == kRecordDamaged ? kRecordDamaged : kUncatalogued;
  }
  // The pack that follows the scan moves records; an old index left beside
  // the table would then lead to the wrong ones. One that will not go stops
  // the treatment before anything is deleted, and so does a removal that
  // cannot be made durable (a power cut would bring the index back).
  const std::string indexDir = platform::DirectoryPart(indexPath);
  const bool cleared = NameHasAnotherCase(indexPath)
                           ? EmptyWithRetry(indexPath, retry_)
                           : RemoveFileWithRetry(indexPath) &&
                                 platform::DefaultEnv()->SyncDirectory(indexDir.empty() ? "." : indexDir).ok();
  if (!cleared) {
    d4close(table);
    context->errorCode = 0;
    failure_ = "the old index " + indexPath + " could not be removed";
    return kIndexNotRemoved;
  }

  int32_t deleted = 0;
  const int32_t sortCode = ScanDuplicates(table, tags, &deleted);
  if (sortCode != 0) failure_ = ResultText(sortCode);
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

TABLE4* TableMaintenance::OpenTable(const std::string& tablePath) {
  ENGINE4* context = context_;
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

bool TableMaintenance::RemoveFileWithRetry(const std::string& path) {
  platform::Env* env = platform::DefaultEnv();
  if (!env->FileExists(path)) return true;
  for (int attempt = 0; attempt < retry_.removeAttempts; ++attempt) {
    platform::Status s = env->RemoveFile(path);
    if (s.ok()) return true;
    // A link or special file in the index's place stays what it is however
    // long we wait.
    if (s.kind() == platform::Status::kNotRegularFile) return false;
    if (!platform::WaitBeforeRetry(path, "removing the old index", "in use or read-only, to be removed", attempt + 1,
                                   retry_.removeAttempts, retry_.waitMs))
      break;
  }
  return false;
}

}  // namespace database
