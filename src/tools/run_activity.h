// What the task library told of during one call into it, kept for the
// call's outcome and shown on the progress display as it comes: the files
// it waited for (a journal or table another program held, an index it could
// not remove yet), what became of each table and journal (with the engine's
// message or the notice that says why), and whether it attempted a usage
// report.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/os/activity.h"
#include "tools/command.h"

namespace tool {

// One retry loop's waits for one file ("probing", "loading", "opening").
struct WaitLoop {
  std::string step;
  int waits = 0;     // waits told
  int attempts = 0;  // attempts made, over every round of the loop
  int rounds = 0;    // how often the loop started over
  int maximum = 0;   // the attempts one round makes at most
  int last = 0;      // the last wait's attempt, to tell a new round
  int earlier = 0;   // the attempts of the rounds before this one
};

struct WaitRecord {
  std::string path;
  std::string reason;  // as the last wait gave it
  int waits = 0;       // how often the run waited for it, every loop together
  std::vector<WaitLoop> loops;  // in the order first waited in
};

// What the library said became of one table or journal.
struct ItemResult {
  std::string path;
  std::string outcome;  // journals: done, held, left alone; tables: done, failed
  int code = 0;         // tables: the engine's code, 0 done
  std::string message;  // the engine's message (path, errno) or the notice
};

// A run a stop request ended: what it counted and how far it came.
struct Interruption {
  std::string what;  // "tables" or "journals"
  int done = 0;
  int total = 0;
};

struct RunActivity {
  std::string usageReportWithheld;  // why a report set out on was not sent; empty when none was withheld
  std::vector<WaitRecord> waits;  // in the order first waited for
  std::vector<ItemResult> tables;
  std::vector<ItemResult> journals;  // a later "done" does not hide an earlier failure
  bool usageReportAttempted = false;
  std::vector<Interruption> interruptions;  // in the order told
  std::vector<std::string> notices;         // what the run told its operator
  int stopSignal = 0;  // the signal that asked the run to stop, 0 when none
  // The result told for a path; null when none was.
  const ItemResult* TableResult(const std::string& path) const;
  const ItemResult* JournalResult(const std::string& path) const;
  // The waits for a path; null when none.
  const WaitRecord* WaitsFor(const std::string& path) const;
  // What ended the call early, as the library told it (its exports report
  // a failure by their result and tell here why); empty when nothing did.
  std::string failure;
  std::string failurePath;  // the file it concerns, when there is one
};

// The observer for the lifetime of a call into the library; one at a time.
class RunActivityScope : public platform::ActivityObserver {
 public:
  RunActivityScope();
  ~RunActivityScope() override;
  RunActivityScope(const RunActivityScope&) = delete;
  RunActivityScope& operator=(const RunActivityScope&) = delete;

  void OnActivity(const platform::Activity& activity) override;
  // What was told so far.
  RunActivity Result() const;

 private:
  platform::ActivityObserver* previous_;
  mutable std::mutex mutex_;  // the library may tell from any of its threads
  RunActivity seen_;
};

// "probing: 61 attempts; loading: 21 attempts" for the loops of one file.
std::string WaitLoopsText(const WaitRecord& record);

// The outcome's lines: "held or waited for during the run:" and, for runs
// that may post one, the usage report; and the same as JSON members "waits"
// and "usageReport" (and "failure" when the call ended on one). usageReport is "attempted", "not attempted" or, for a
// run without reporting configured, "not configured" (the library then posts
// nothing).
std::string RunActivityText(const RunActivity& activity, bool withUsageReport, bool reportConfigured = true);
void AddRunActivityJson(const RunActivity& activity, bool withUsageReport, Json* out, bool reportConfigured = true);

// A run a signal stopped: 128 + the signal (130 for SIGINT, 143 for
// SIGTERM); 0 when the run was not interrupted.
int InterruptedExitCode(const RunActivity& activity);
// "interrupted: 5 of 23 tables done; run again to finish" (the tables when
// the run counted both), with a line end; empty when not interrupted. Under
// JSON, "interrupted": {"signal", "exitCode", "tables"/"journals":
// {"done", "total"}} or null.
std::string InterruptedText(const RunActivity& activity);
void AddInterruptedJson(const RunActivity& activity, Json* out);
// The notices on standard error, "cvdbrx: COMMAND: TEXT" each.
void PrintNotices(const RunActivity& activity, const std::string& command);

}  // namespace tool
