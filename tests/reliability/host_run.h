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
  bool shipped = false;           // the shipped program, not the crash tests' copy
  // The program run under this command (e.g. strace and its options), found on $PATH.
  std::vector<std::string> launcher;
};

// The key derivation rounds of encrypted files the crash tests' copy of the
// program creates (CVDBRX_CRASH_KEY_ROUNDS, set on every run of it unless
// the run sets its own) and this test program creates: 28 ms a file with
// the shipped rounds would be most of an encrypted test's time. The
// shipped program keeps its rounds (RunCommand.EncryptedInstallation...
// runs it on an installation it wrote).
inline constexpr uint32_t kTestKeyRounds = 10;

// The crash tests' copy of the host program (the same program with the crash
// installer linked in), and the program that ships.
std::string HostProgram();
std::string ShippedHostProgram();
HostResult RunHost(const HostRun& run);
// Convenience: arguments only.
HostResult RunHost(const std::vector<std::string>& args);

// For a run of the crash tests' copy of the program: index builds of any
// size take the threads the host grants, as those of large tables do (the
// host grants one wherever it may run on two cores). The sample
// installations' tables are small, so without it their builds write on the
// calling thread alone, in other calls: the runs that are killed take this
// path, which the next runs leave to the program.
std::string SmallBuildsThreaded();

// The environment that makes a run of the host program fast under a crash
// point: no syncs, no sleeps (neither changes what a killed process leaves).
// With powerLoss, the syncs are remembered and the crash first puts back
// what they did not make durable.
std::vector<std::string> CrashEnv(uint64_t at, const std::string& kinds = "", bool after = false,
                                  const std::string& countFile = "", const std::string& onPath = "",
                                  bool powerLoss = false);

}  // namespace reltest
