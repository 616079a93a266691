#include "engine/pack.h"

#include <algorithm>

#include "engine/errors.h"
#include "engine/record_file.h"
#include "platform/os/activity.h"
#include "platform/os/path.h"

namespace engine {
namespace {

std::string DirOf(const std::string& path) {
  std::string d = platform::DirectoryPart(path);
  return d.empty() ? "." : d;
}


// Writes the live records of `table` into `out`, a new file beside it, made
// durable and given the table's access.
Status WritePackedTable(Table* table, platform::File* out, PackObserver* observer, uint32_t* kept) {
  const uint16_t recLen = table->recordLength();
  const uint32_t count = table->recordCount();
  RecordCopy copy(table->records(), out);
  std::string batch;
  const uint32_t perBatch = std::max<uint32_t>(1, uint32_t((1u << 20) / recLen));
  for (uint32_t r = 1; r <= count; r += perBatch) {
    uint32_t n = std::min(perBatch, count - r + 1);
    Status rc = table->ReadRecords(r, n, &batch);
    if (!rc.ok()) return rc;
    for (uint32_t i = 0; i < n;) {
      if (batch[size_t(i) * recLen] == '*') {
        if (observer) {
          rc = observer->Dropped(r + i, batch.data() + size_t(i) * recLen, recLen);
          if (!rc.ok()) return rc;
        }
        ++i;
        continue;
      }
      // A run of live records goes over in one copy.
      uint32_t end = i + 1;
      while (end < n && batch[size_t(end) * recLen] != '*') ++end;
      rc = copy.Append(batch.data() + size_t(i) * recLen, end - i);
      if (!rc.ok()) return rc;
      i = end;
    }
    rc = copy.WriteBatch();
    if (!rc.ok()) return rc;
  }
  Status rc = copy.Finish(kept);
  if (!rc.ok()) return rc;
  platform::Status s = platform::DefaultEnv()->MatchAccess(out, table->path());
  if (!s.ok()) return Status::FromEnv(kErrCreate, s);
  s = out->Close();
  if (!s.ok()) return Status::FromEnv(kErrClose, s);
  return Status::Ok();
}



// Puts a committed pack's new index in place; *synced tells whether its
// rename was made durable. When it cannot be, the new index stays beside the
// table for the next read-write open to put in, and the old one, which
// describes the table before its pack, is cleared away.
Status PutIndexInPlace(const std::string& indexTemp, Index* index, platform::Status* synced) {
  platform::Env* env = platform::DefaultEnv();
  platform::Status s;
  for (int attempt = 0; attempt < kIndexAttempts; ++attempt) {
    s = env->RenameFile(indexTemp, index->path());
    if (s.ok()) {
      *synced = env->SyncDirectory(DirOf(index->path()));
      return Status::Ok();
    }
    // Gone: another open's recovery put it in place, or removed it with the
    // old index; either way no old index is left in use.
    if (s.kind() == platform::Status::kNotFound) break;
    if (attempt + 1 < kIndexAttempts) {
      if (!platform::WaitBeforeRetry(index->path(), "replacing the index", "in use, to be replaced", attempt + 1,
                                     kIndexAttempts, kIndexWaitMs))
        break;
    }
  }
  // Our own open of the old index would keep it from going, and would read
  // it.
  index->Release();
  if (s.kind() != platform::Status::kNotFound) ClearStaleIndex(index->path());
  return Status::FromEnv(kErrRename, s);
}


}  // namespace


Status PackTable(Table* table, Index* index, PackObserver* observer) {
  if (!table) return Status(kErrStruct);
  if (table->options().readOnly) return Status(kErrReadOnly);
  platform::Env* env = platform::DefaultEnv();
  const std::string tablePath = table->path();
  Status rc = table->Flush();
  if (!rc.ok()) return rc;
  // Another program may write the table while it is packed (with no lock, or
  // one this open does not exclude): the pack commits only over what it read.
  // Through the table's own open: an exclusive one shares the file with no
  // other open on some systems.
  Fingerprint before;
  rc = table->records().TakeFingerprint(&before);
  if (!rc.ok()) return rc;

  // The new files are created exclusively under names no one can plant.
  std::string tableTemp, indexTemp;
  std::unique_ptr<platform::File> out;
  platform::Status s = env->CreateTempFile(DirOf(tablePath), platform::FileNamePart(tablePath) + kPackSuffix, &out);
  if (!s.ok()) return Status::FromEnv(kErrCreate, s);
  tableTemp = out->path();
  uint32_t kept = 0;
  rc = WritePackedTable(table, out.get(), observer, &kept);
  out.reset();
  if (rc.ok() && index) {
    // The new index is built over the new table, so its record numbers match.
    Options o = table->options();
    o.exclusive = false;
    o.readOnly = true;  // only read; it may already have a read-only table's access
    std::unique_ptr<Table> packed;
    rc = Table::Open(tableTemp, o, &packed);
    if (rc.ok()) rc = Index::BuildBeside(packed.get(), index->path(), kPackSuffix, {index->path()},
                                         index->Definitions(), &indexTemp);
    if (packed) packed->Close();
  }
  if (rc.ok()) {
    platform::Status synced = env->SyncDirectory(DirOf(tablePath));
    if (!synced.ok()) rc = Status::FromEnv(kErrSync, synced);
  }
  if (rc.ok() && observer) rc = observer->BeforeCommit();
  // Where a file in use cannot be renamed over, the table and its index let
  // go of their files for the commit; the last check that no one else wrote
  // the table comes after, and an exclusive open's lock is taken again at
  // once. Elsewhere they keep them, and their locks, through the commit.
  // Until the commit the old files are the table, so a failure takes them
  // back.
  bool released = false;
  auto release = [&] {
    released = true;
    Status closed = table->Close();
    if (index) index->Release();
    return closed;
  };
  auto takeBack = [&] {
    if (!released) return;
    table->ReplaceAfterPack();
    if (index) index->Reopen(table);
  };
  // Read by path, so a file renamed over the table counts too. `locked`: by
  // an exclusive open, which keeps out every writer that locks until it is
  // closed right before the rename.
  auto unchangedSince = [&](bool locked) -> Status {
    Fingerprint now;
    Status checked = TakeFingerprint(tablePath, locked, &now);
    if (checked.ok() && !(now == before)) checked = Status(kErrTableChanged, tablePath);
    return checked;
  };
  if (rc.ok() && !env->RenameReplacesOpenFiles()) rc = release();
  if (rc.ok()) rc = unchangedSince(false);
  // A program that keeps the table open and locks it only to write would
  // write on into the replaced file after the commit, its updates lost.
  // Where the system can tell of another open, the pack leaves the table
  // to it; where it cannot, the writers' locks are all there is.
  if (rc.ok() && !released) {
    s = env->CheckSoleOpen(table->file());
    if (s.kind() == platform::Status::kSharingViolation)
      rc = Status(kErrTableChanged, tablePath + ": open in another program, which would write on into the old file");
  }
  // The index leftover goes first: one left alone would read, at the next
  // open, as the new index of a committed pack.
  auto discard = [&] {
    if (!indexTemp.empty()) RemoveTemporary(indexTemp);
    RemoveTemporary(tableTemp);
  };
  if (!rc.ok()) {
    discard();
    takeBack();
    return rc;
  }
  // The commit point: from here on the new table is the table.
  s = env->RenameFile(tableTemp, tablePath);
  if (s.kind() == platform::Status::kSharingViolation && !released) {
    // A network share (SMB) refuses to replace a file that any open holds,
    // the table's own among them. Let go and try once more: the share then
    // refuses the rename while any other program has the table open,
    // locked or not, and what one wrote before is seen by the check.
    rc = release();
    if (rc.ok()) rc = unchangedSince(true);
    if (!rc.ok()) {
      discard();
      takeBack();
      return rc;
    }
    s = env->RenameFile(tableTemp, tablePath);
  }
  if (!s.ok()) {
    discard();
    takeBack();
    return Status::FromEnv(kErrRename, s);
  }
  // A directory sync that fails after the commit leaves the renames to the
  // page cache: the pack still finishes here, and says so.
  platform::Status synced = env->SyncDirectory(DirOf(tablePath));
  // The new table is held at once (an exclusive open's locks), also while
  // its index waits to follow.
  rc = table->ReplaceAfterPack();
  if (index) {
    platform::Status indexSynced;
    Status placed = PutIndexInPlace(indexTemp, index, &indexSynced);
    if (!placed.ok()) return placed;
    if (synced.ok()) synced = indexSynced;
  }
  if (!rc.ok()) return rc;
  if (index) {
    rc = index->Reopen(table);
    if (!rc.ok()) return rc;
  }
  if (!synced.ok()) return Status::FromEnv(kErrSync, synced);
  return Status::Ok();
}



}  // namespace engine
