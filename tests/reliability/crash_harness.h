// One crash experiment: a pristine installation, the host command that works
// on it, what the command leaves when it runs whole, and runs of it killed
// at a chosen file call or time, each checked and then completed by a next
// run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host_run.h"
#include "install_state.h"
#include "test_support.h"

namespace reltest {

struct RunScenario {
  std::string name;
  // Writes the installation into dir (ends in '/'); false with a message on failure.
  std::function<bool(const std::string& dir, std::string* error)> setup;
  // The host program's arguments for the run on dir.
  std::function<std::vector<std::string>(const std::string& dir)> args;
  std::string crashKinds;  // empty: the crash env's default (write,truncate,rename,remove)
  std::string key;         // encryption key of the installation's tables
  // The key is the EncryptionKey line of the installation's cvdbrx.conf
  // (for installations that make their own key).
  bool keyFromConfig = false;
  // The run archives every record it removes (the tune-up does; the
  // support commands `table pack` and `table reindex` do not).
  bool archives = true;
};

// The scheduled tune-up (`run`) on a small sample installation.
RunScenario TuneUpScenario();
// `table COMMAND` on a copy of one reference table and its index.
RunScenario TableCommandScenario(const std::string& command, const std::string& table);

// The scheduled tune-up on a small sample installation whose client tables
// and indexes are encrypted.
RunScenario EncryptedTuneUpScenario();
// `table COMMAND` on one encrypted sample table, its index and the
// configuration that holds its key.
RunScenario EncryptedTableCommandScenario(const std::string& command, const std::string& table);

class CrashHarness {
 public:
  explicit CrashHarness(RunScenario scenario);

  // Writes the installation and learns what a whole run does: its exit code,
  // the file calls it makes, the state it leaves, and every state a journal
  // passes through between whole rewrites.
  bool Prepare();
  const std::string& error() const { return error_; }
  // What Prepare learnt, written to dir for harnesses of the same scenario
  // in other processes, and taken from there instead of preparing again
  // (the installation moved to this harness's directory).
  bool Save(const std::string& dir);
  bool Load(const std::string& dir);

  uint64_t points() const { return points_; }
  int64_t referenceMicros() const { return referenceMicros_; }
  // Every stride-th point is tried (CVDBRX_CRASH_STRIDE, default 1).
  uint64_t stride() const;

  // A run killed just before (or after) file call n, checked, then a next
  // run, checked. The problems found; empty when all is well. With
  // powerLoss the kill is a power cut: whatever no sync made durable (file
  // bytes, created, renamed or removed names) is put back first.
  std::vector<std::string> CrashAt(uint64_t n, bool after, bool powerLoss = false);
  // A run killed `micros` after its start (it may have ended by then).
  std::vector<std::string> KillAfter(int64_t micros, bool* killed);

  // A run started through `launcher` (prlimit with a resource limit, say)
  // on the pristine installation, left as that run leaves it in dir() for
  // the caller to look at; then CheckAndComplete checks it as after a crash
  // and completes it by a next run.
  HostResult RunUnder(const std::vector<std::string>& launcher);
  std::vector<std::string> CheckAndComplete() { return CheckAndComplete("limited run"); }
  const std::string& dir() const { return work_; }

  // Two runs at once, the second started `delayUs` after the first, each
  // with its sleeps cut short (a wait for the other ends at once); both
  // must end by themselves, and the installation is then checked as after
  // a crash and completed by a next run. The exit codes go to codes[0..1].
  std::vector<std::string> RunTwoAtOnce(int64_t delayUs, int codes[2]);
  int referenceCode() const { return referenceCode_; }

  // Next runs that left a journal with entries repeated (nothing lost, but
  // more than a whole run leaves), and how many such entries in all.
  uint64_t runsWithRepeatedEntries() const { return runsWithRepeatedEntries_; }
  uint64_t repeatedEntries() const { return repeatedEntries_; }
  // Runs two at once that left a journal with entries repeated.
  uint64_t racesWithRepeatedEntries() const { return racesWithRepeatedEntries_; }

 private:
  void Restore();
  std::vector<std::string> CheckAndComplete(const std::string& how);
  // Every journal of before, compacted without its repair.
  const InstallState& CompactedOriginals();

  RunScenario scenario_;
  cvtest::TempDir root_;
  std::string work_, pristine_, scratch_;
  std::string error_;
  int referenceCode_ = -1;
  uint64_t points_ = 0;
  int64_t referenceMicros_ = 0;
  InstallReader reader_{"", ""};
  InstallState before_, after_, afterTwice_;
  std::map<std::string, std::set<std::string>> journalStates_;
  uint64_t runsWithRepeatedEntries_ = 0, repeatedEntries_ = 0, racesWithRepeatedEntries_ = 0;
  InstallState compacted_;
  bool compactedReady_ = false;
};

// The directory the tune-up's preparation is shared through when ctest runs
// the tune-up tests (CVDBRX_TUNEUP_PREPARED, set by tests/reliability's
// CMakeLists.txt for TuneUpSweeps.Prepare and the tests that need it), or ""
// when each test prepares for itself.
std::string SharedTuneUpPreparation();

// Adds a figure (crash points tried, faults injected) to the test's
// properties, and to the file CVDBRX_RELIABILITY_FIGURES names when set.
void RecordFigure(const std::string& name, uint64_t value);

}  // namespace reltest
