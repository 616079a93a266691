// A power cut, modelled the way LevelDB's fault-injection test drops unsynced
// data: the Env remembers what each file held at its last sync and which
// entries each directory held at its last directory sync, and
// DropUnsyncedData puts all of that back. A file's bytes become durable at
// File::Sync; a creation, rename or removal becomes durable only when the
// directory that holds the name is synced. Files and names this Env never saw
// changed keep what they held when it was installed. Test builds only.
//
// Safe for concurrent use; DropUnsyncedData is meant for the moment just
// before the process kills itself, with nothing else writing.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/env.h"
#include "platform/os/env_wrapper.h"

namespace cvtest {

class PowerLossEnv : public platform::EnvWrapper {
 public:
  explicit PowerLossEnv(platform::Env* base);

  // Syncs are remembered but not passed on (a test whose process dies by
  // SIGKILL keeps the page cache, so the real ones change nothing it sees).
  void SetSkipRealSync(bool skip) { skipRealSync_ = skip; }

  // Puts every file and directory entry this Env saw changed back to what
  // its last sync made durable.
  void DropUnsyncedData();

  platform::Status OpenFile(const std::string& path, unsigned flags, std::unique_ptr<platform::File>* out) override;
  // A new name like any other created file: gone after a cut unless its
  // directory was synced, and empty unless the file was.
  platform::Status CreateTempFile(const std::string& dir, const std::string& prefix,
                                  std::unique_ptr<platform::File>* out) override;
  // Permission bits and owners are not modelled (a cut keeps them, as it
  // keeps SetReadOnly's): only passed on, on the descriptor it wraps.
  platform::Status MatchAccess(platform::File* file, const std::string& original) override;
  platform::Status RemoveFile(const std::string& path) override;
  platform::Status RemoveDirectory(const std::string& path) override;
  platform::Status RenameFile(const std::string& from, const std::string& to) override;
  platform::Status CreateDirectory(const std::string& path) override;
  platform::Status SyncDirectory(const std::string& dir) override;

 private:
  friend class PowerLossFile;

  // A file or directory, followed across renames. -1 stands for "no entry".
  struct Node {
    std::string path;     // its current name; empty once unlinked
    std::string durable;  // a file's bytes at its last sync
    bool isDirectory = false;
  };

  std::string Key(const std::string& path);
  // The node a name holds now, remembering the name first if it is new to
  // this Env (what it holds then counts as durable).
  int Track(const std::string& key);
  void FileSynced(int node);

  std::mutex mu_;
  std::vector<Node> nodes_;
  std::map<std::string, int> current_;  // name -> node, as the disk has it now
  std::map<std::string, int> durable_;  // name -> node, as a power cut leaves it
  std::atomic<bool> skipRealSync_{false};
};

}  // namespace cvtest
