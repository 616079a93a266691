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

struct RunActivity {
  std::vector<WaitRecord> waits;  // in the order first waited for
  bool usageReportAttempted = false;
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

// The outcome's lines: "held or waited for during the run:" and, for runs
// that may post one, the usage report; and the same as JSON members "waits"
// and "usageReport" (and "failure" when the call ended on one).
std::string RunActivityText(const RunActivity& activity, bool withUsageReport);
void AddRunActivityJson(const RunActivity& activity, bool withUsageReport, Json* out);

}  // namespace tool
