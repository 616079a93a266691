// Running the real host program from a test: with extra environment (crash
// points), killed after a time, its output kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reltest {

struct HostResult {
  bool exited = false;  // exited normally (else signalled)
  int code = -1;        // exit code when exited
  int signal = 0;       // the signal when killed
  bool timedOut = false;
  std::string out;      // standard output
  std::string err;      // standard error
  bool killed(int sig) const { return !exited && signal == sig; }
  std::string Describe() const;
};

struct HostRun {
  std::vector<std::string> args;  // after the program name
  std::vector<std::string> env;   // NAME=VALUE added to (or replacing in) the test's own
  int64_t killAfterUs = -1;       // SIGKILL this long after the start; -1 never
  int timeoutMs = 120000;         // killed and reported as timed out past this
};

// The host program of this build.
std::string HostProgram();
HostResult RunHost(const HostRun& run);
// Convenience: arguments only.
HostResult RunHost(const std::vector<std::string>& args);

// The environment that makes a run of the host program fast under a crash
// point: no syncs, no sleeps (neither changes what a killed process leaves).
std::vector<std::string> CrashEnv(uint64_t at, const std::string& kinds = "", bool after = false,
                                  const std::string& countFile = "", const std::string& onPath = "");

}  // namespace reltest
