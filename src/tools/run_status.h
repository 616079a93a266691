// What a run going on now is doing, for `cvdbrx status`: a small JSON file
// (cvdbrx-status.json beside the tune-up log) that the host program
// rewrites atomically at each table and each wait while it runs, and a lock
// file (cvdbrx-run.lck) it holds exclusively for the run. The lock goes with
// the process however it ends, so a status file left by a crash is told
// from a run going on: its lock is free.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/os/activity.h"
#include "platform/os/env.h"
#include "tools/command.h"

namespace tool {

std::string RunStatusPath(const std::string& logPath);
std::string RunLockPath(const std::string& logPath);

// For the lifetime of one run of the host program. When another run holds
// the lock, this one keeps no status (the other's stays). Not copyable.
class RunStatusScope {
 public:
  RunStatusScope(const std::string& logPath, const std::string& entryPoint, size_t tables);
  ~RunStatusScope();
  RunStatusScope(const RunStatusScope&) = delete;
  RunStatusScope& operator=(const RunStatusScope&) = delete;

  // What the library told: a table, a wait. Any thread.
  void Note(const platform::Activity& activity);
  bool owned() const { return lock_ != nullptr; }

 private:
  void Write();  // holding mutex_

  std::string path_;
  std::unique_ptr<platform::File> lock_;
  std::mutex mutex_;
  Json status_;
  std::string lastTable_;
  size_t table_ = 0, tables_ = 0;
};

// Tells the scope of the run going on in this process, if any.
void NoteRunStatus(const platform::Activity& activity);

// What `cvdbrx status` reads.
struct RunStatus {
  bool running = false;  // another process holds the run's lock
  bool stale = false;    // a status file with no run behind it: that run ended without finishing
  Json status;           // the file's content, when there is one
};
RunStatus ReadRunStatus(const std::string& logPath);
std::string RunStatusText(const RunStatus& status);

}  // namespace tool
