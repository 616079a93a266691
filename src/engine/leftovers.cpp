#include "engine/leftovers.h"

#include <memory>
#include <vector>

#include "engine/errors.h"
#include "engine/index_name.h"
#include "platform/os/activity.h"
#include "platform/os/path.h"

namespace engine {
namespace {

std::string DirOf(const std::string& path) {
  std::string d = platform::DirectoryPart(path);
  return d.empty() ? "." : d;
}

// The pack's files beside `path`: "<name>.pack<random>.tmp", and the
// "<name>.pack" of earlier versions. Regular files only.
std::vector<std::string> Leftovers(const std::string& path) {
  std::string dir = platform::DirectoryPart(path);
  std::string prefix = platform::FileNamePart(path) + kPackSuffix;
  std::vector<platform::DirEntry> entries;
  std::vector<std::string> out;
  if (!platform::DefaultEnv()->ListDirectory(dir.empty() ? "." : dir, &entries).ok()) return out;
  for (const platform::DirEntry& e : entries) {
    if (!e.isRegular || e.name.size() < prefix.size()) continue;
    if (!platform::EqualsNoCase(e.name.substr(0, prefix.size()), prefix)) continue;
    bool current = e.name.size() > prefix.size() + 4 && e.name.compare(e.name.size() - 4, 4, ".tmp") == 0;
    if (current || e.name.size() == prefix.size()) out.push_back(dir + e.name);
  }
  return out;
}

// Index builds a run killed left beside `indexPath`.
std::vector<std::string> BuildLeftovers(const std::string& indexPath) {
  std::string dir = platform::DirectoryPart(indexPath);
  std::string prefix = platform::FileNamePart(indexPath) + kBuildSuffix;
  std::vector<platform::DirEntry> entries;
  std::vector<std::string> out;
  if (!platform::DefaultEnv()->ListDirectory(dir.empty() ? "." : dir, &entries).ok()) return out;
  for (const platform::DirEntry& e : entries) {
    if (!e.isRegular || e.name.size() <= prefix.size() + 4) continue;
    if (!platform::EqualsNoCase(e.name.substr(0, prefix.size()), prefix)) continue;
    if (e.name.compare(e.name.size() - 4, 4, ".tmp") == 0) out.push_back(dir + e.name);
  }
  return out;
}

Status RemoveAll(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    platform::Status s = RemoveTemporary(p);
    if (!s.ok() && s.kind() != platform::Status::kNotFound) return Status::FromEnv(kErrRemove, s);
  }
  return Status::Ok();
}

// Whether the index's directory holds another file whose name differs from
// the index's only in letter case: with the index gone, the lookup without
// regard to case would hand the index's name to that file.
bool NameHasAnotherCase(const std::string& path) {
  const std::string dir = platform::DirectoryPart(path);
  const std::string name = platform::FileNamePart(path);
  std::vector<platform::DirEntry> entries;
  if (!platform::DefaultEnv()->ListDirectory(dir.empty() ? "." : dir, &entries).ok()) return false;
  for (const platform::DirEntry& e : entries)
    if (e.name != name && platform::EqualsNoCase(e.name, name)) return true;
  return false;
}

bool EmptyInPlace(const std::string& path) {
  std::unique_ptr<platform::File> f;
  const unsigned flags = platform::kOpenWrite | platform::kOpenTruncate | platform::kOpenExclusive;
  if (!platform::DefaultEnv()->OpenFile(path, flags, &f).ok()) return false;
  const bool durable = f->Sync().ok();
  return f->Close().ok() && durable;
}

}  // namespace

platform::Status RemoveTemporary(const std::string& path) {
  platform::Env* env = platform::DefaultEnv();
  platform::Status s = env->RemoveFile(path);
  if (s.kind() != platform::Status::kAccessDenied) return s;
  if (!env->SetReadOnly(path, false).ok()) return s;
  return env->RemoveFile(path);
}

// Makes sure no open uses an old index that describes the table before its
// pack: removed, or emptied where it cannot go (another user's file in a
// sticky folder, a file held) or where its name must stay (another file's
// name differs from it only in case). Every open refuses an empty index.
// False when it is still there whole after every attempt.
bool ClearStaleIndex(const std::string& path) {
  platform::Env* env = platform::DefaultEnv();
  const bool keepName = NameHasAnotherCase(path);
  for (int attempt = 0; attempt < kIndexAttempts; ++attempt) {
    uint64_t size = 0;
    platform::Status s = env->GetFileSize(path, &size);
    if (s.kind() == platform::Status::kNotFound) return true;
    // A link or special file in its place is not the index.
    if (s.kind() == platform::Status::kNotRegularFile) return false;
    if (!keepName) {
      s = env->RemoveFile(path);
      if (s.ok()) {
        env->SyncDirectory(DirOf(path));
        return true;
      }
      if (s.kind() == platform::Status::kNotRegularFile) return false;
    }
    if (size == 0 || EmptyInPlace(path)) return true;
    if (!platform::WaitBeforeRetry(path, "clearing the old index", "in use or read-only, to be removed", attempt + 1,
                                   kIndexAttempts, kIndexWaitMs))
      break;
  }
  return false;
}

Status RecoverInterruptedPack(const std::string& tablePath, const Options& options) {
  platform::Env* env = platform::DefaultEnv();
  const std::string indexPath = ProductionIndexPathOf(tablePath);
  std::vector<std::string> tableTemps = Leftovers(tablePath);
  std::vector<std::string> indexTemps = Leftovers(indexPath);
  if (!tableTemps.empty()) {
    // The table was never replaced: the old files stand, the new ones go,
    // the index's first (alone, it would read as a committed pack's).
    Status rc = RemoveAll(indexTemps);
    if (rc.ok()) rc = RemoveAll(tableTemps);
    if (!rc.ok()) return rc;
  } else if (indexTemps.size() == 1 && env->FileExists(tablePath)) {
    // The table was replaced; its new index is whole and durable: put it in
    // place. Where it cannot go, the old one must not stay in use.
    platform::Status s = env->RenameFile(indexTemps[0], indexPath);
    if (!s.ok()) {
      if (s.kind() != platform::Status::kNotFound) ClearStaleIndex(indexPath);
      return Status::FromEnv(kErrRename, s);
    }
    env->SyncDirectory(DirOf(indexPath));
  } else if (indexTemps.size() > 1) {
    // Not one pack's leftover: none can be told to be the new index, and the
    // old one describes the table before its pack. All go; a rebuild follows.
    Status rc = RemoveAll(indexTemps);
    if (!rc.ok()) return rc;
    platform::Status s = env->RemoveFile(indexPath);
    if (!s.ok() && s.kind() != platform::Status::kNotFound) return Status::FromEnv(kErrRemove, s);
  }
  // Index builds of a killed run: only under an exclusive open, which no
  // other run's build can be working beside.
  if (options.exclusive) return RemoveAll(BuildLeftovers(indexPath));
  return Status::Ok();
}

std::string PendingPackIndex(const std::string& tablePath) {
  if (!Leftovers(tablePath).empty()) return std::string();
  std::vector<std::string> indexTemps = Leftovers(ProductionIndexPathOf(tablePath));
  return indexTemps.empty() ? std::string() : indexTemps.front();
}

}  // namespace engine
