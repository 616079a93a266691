// What the task library told of during one call into it, kept for the
// call's outcome and shown on the progress display as it comes: the files
// it waited for (a journal or table another program held, an index it could
// not remove yet) and whether it attempted a usage report.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/os/activity.h"
#include "tools/command.h"

namespace tool {

struct WaitRecord {
  std::string path;
  std::string reason;  // as the last wait gave it
  int waits = 0;       // how often the run waited for it
  int maximum = 0;     // the attempts its loop makes at most
};

// A run a stop request ended: what it counted and how far it came.
struct Interruption {
  std::string what;  // "tables" or "journals"
  int done = 0;
  int total = 0;
};

struct RunActivity {
  std::vector<WaitRecord> waits;  // in the order first waited for
  bool usageReportAttempted = false;
  std::vector<Interruption> interruptions;  // in the order told
  std::vector<std::string> notices;         // what the run told its operator
  int stopSignal = 0;  // the signal that asked the run to stop, 0 when none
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

// The outcome's lines: "held or waited for during the run:" and, for runs
// that may post one, the usage report; and the same as JSON members "waits"
// and "usageReport".
std::string RunActivityText(const RunActivity& activity, bool withUsageReport);
void AddRunActivityJson(const RunActivity& activity, bool withUsageReport, Json* out);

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
