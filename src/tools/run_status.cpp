/*
 * Publishes the progress of a run for other processes and words it for display. A RunStatusScope
 * takes the lock file, writes the first status and registers itself in g_scope; NoteRunStatus
 * hands events to it, and each event updates status_ and replaces the file. On the reading side,
 * ReadRunStatus combines the state of the lock with the presence of a status file, and
 * RunStatusText turns the result into lines.
 */
#include "tools/run_status.h"

#include <atomic>

#include <nlohmann/json.hpp>

#include "platform/os/path.h"
#include "tools/run_history.h"

namespace tool {
namespace {

// Set only by a scope that got the lock, null otherwise. It does not keep the scope alive, so
// events must have stopped before the scope is destroyed.
std::atomic<RunStatusScope*> g_scope{nullptr};

std::string Beside(const std::string& logPath, const char* name) {
  return platform::WithTrailingSeparator(platform::DirectoryPart(logPath)) + name;
}

}  // namespace

std::string RunStatusPath(const std::string& logPath) { return Beside(logPath, "cvdbrx-status.json"); }
std::string RunLockPath(const std::string& logPath) { return Beside(logPath, "cvdbrx-run.lck"); }

RunStatusScope::RunStatusScope(const std::string& logPath, const std::string& entryPoint, size_t tables)
    : path_(RunStatusPath(logPath)), tables_(tables) {
  std::unique_ptr<platform::File> lock;
  if (!platform::DefaultEnv()
           ->OpenFile(RunLockPath(logPath), platform::kOpenReadWrite | platform::kOpenCreate | platform::kOpenExclusive,
                      &lock)
           .ok()) {
    // Any failure to open the lock ends here, with lock_ null: owned() is then false, and the
    // destructor leaves the status file alone, as it may belong to another run.
    return;
  }
  lock_ = std::move(lock);
  status_ = {{"entryPoint", entryPoint}, {"started", UtcTimeStamp()}, {"phase", "starting"}};
  // Called without mutex_, which works because no other thread can reach the scope until g_scope
  // is set below.
  Write();
  g_scope = this;
}

RunStatusScope::~RunStatusScope() {
  if (!lock_) return;
  g_scope = nullptr;
  // The run is over: no status, then the lock let go.
  platform::DefaultEnv()->RemoveFile(path_);
  // Released any earlier, the lock could go to a new run whose fresh status would then be removed
  // here, and a reader could take the leftover file for a stale one.
  lock_->Close();
}

void RunStatusScope::Note(const platform::Activity& a) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (a.kind == platform::ActivityKind::kTable) {
    // Repeated events for one table count once: A, A, B leaves table_ at 2. Only the last name is
    // remembered, so A, B, A counts 3.
    if (a.subject != lastTable_) {
      lastTable_ = std::string(a.subject);
      ++table_;
    }
    status_["phase"] = "tables";
    status_["table"] = table_;
    // The announced total may turn out too low; the maximum avoids a text such as "table 6 of 5".
    status_["tables"] = std::max(table_, tables_);
    status_["path"] = lastTable_;
    // A table event means that the wait before it is over.
    status_.erase("waitingFor");
  } else if (a.kind == platform::ActivityKind::kWait) {
    // Phase and table stay as they are, so the status still tells where the run is waiting.
    status_["waitingFor"] = {{"path", std::string(a.subject)},
                             {"reason", std::string(a.reason)},
                             {"attempt", a.attempt},
                             {"maximum", a.maximum}};
  } else {
    status_["phase"] = "usage report";
    status_.erase("waitingFor");
  }
  Write();
}

void RunStatusScope::Write() {
  status_["updated"] = UtcTimeStamp();
  // Not synced: the status says what a run does now and means nothing after
  // a power cut, when the free lock tells it is stale anyway. A failed
  // write leaves the last one; the next event tries again.
  platform::Env* env = platform::DefaultEnv();
  std::unique_ptr<platform::File> f;
  const std::string dir = platform::DirectoryPart(path_);
  // The temporary file is made in the status file's own directory, so that the rename does not
  // have to cross file systems.
  if (!env->CreateTempFile(dir.empty() ? "./" : dir, "cvdbrx-status.", &f).ok()) return;
  const std::string text = status_.dump() + "\n";
  const std::string temp = f->path();
  platform::Status s = f->WriteAt(0, text.data(), text.size());
  platform::Status c = f->Close();
  // Renamed only after both write and close succeeded, so a reader finds the previous status or
  // the new one, not half of one.
  if (s.ok() && c.ok()) s = env->RenameFile(temp, path_);
  if (!s.ok() || !c.ok()) env->RemoveFile(temp);
}

void NoteRunStatus(const platform::Activity& activity) {
  // Loaded once, so that the test and the call use the same pointer; without a scope the event is
  // dropped.
  if (RunStatusScope* scope = g_scope.load()) scope->Note(activity);
}

namespace {

bool LockHeld(const std::string& logPath) {
  std::unique_ptr<platform::File> lock;
  platform::Status s = platform::DefaultEnv()->OpenFile(RunLockPath(logPath),
                                                        platform::kOpenRead | platform::kOpenExclusive, &lock);
  if (s.ok()) lock->Close();
  // Only a sharing violation means held. The open does not create the file, so a missing lock
  // file, like any other error, counts as not held.
  return s.kind() == platform::Status::kSharingViolation;
}

}  // namespace

RunStatus ReadRunStatus(const std::string& logPath) {
  RunStatus out;
  out.running = LockHeld(logPath);
  std::string text;
  if (platform::ReadWholeFile(RunStatusPath(logPath), &text).ok()) {
    out.status = Json::parse(text, nullptr, false);
    // Unreadable content becomes an empty object, while a missing file leaves status null.
    // RunStatusText handles both, since empty() is true and contains() false for either.
    if (!out.status.is_object()) out.status = Json::object();
  }
  // A run that began between the two reads is going on, not stale.
  if (!out.running && !text.empty()) out.running = LockHeld(logPath);
  out.stale = !out.running && !text.empty();
  return out;
}

std::string RunStatusText(const RunStatus& r) {
  const Json& s = r.status;
  // Both helpers give "?" for a missing key or a wrong type, so an incomplete status still prints.
  auto text = [&](const Json& j, const char* key) { return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string("?"); };
  auto number = [&](const Json& j, const char* key) { return j.contains(key) && j[key].is_number() ? j[key].dump() : std::string("?"); };
  std::string out;
  if (!r.running) {
    out = "no run is going on\n";
    if (r.stale)
      out += "the last run (" + text(s, "entryPoint") + ", started " + text(s, "started") +
             ") ended without finishing" +
             (s.contains("table") ? ", at table " + number(s, "table") + " of " + number(s, "tables") + ": " + text(s, "path")
                                  : std::string()) +
             "\n";
    return out;
  }
  // The lock is held but there is no usable status, for instance because the run has taken its
  // lock and not yet written the file.
  if (s.empty()) return "a run is going on (it keeps no status yet)\n";
  out = "a run is going on: " + text(s, "entryPoint") + ", started " + text(s, "started") + "\n";
  if (s.contains("table"))
    out += "  table " + number(s, "table") + " of " + number(s, "tables") + ": " + text(s, "path") + "\n";
  else
    out += "  " + text(s, "phase") + "\n";
  // Present only during a wait, as Note erases the key at the next event of another kind.
  if (s.contains("waitingFor") && s["waitingFor"].is_object()) {
    const Json& w = s["waitingFor"];
    out += "  waiting for " + text(w, "path") + " (" + text(w, "reason") + "), attempt " + number(w, "attempt") +
           " of " + number(w, "maximum") + "\n";
  }
  return out;
}

}  // namespace tool
