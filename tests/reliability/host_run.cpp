#include "host_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "engine/crypto.h"

extern char** environ;

namespace reltest {
namespace {

// This program's own encrypted files (the checks' fresh index builds).
[[maybe_unused]] const bool kRoundsSet = (engine::UseKeyDerivationRounds(kTestKeyRounds), true);

// The monotonic clock keeps a change of the system time from moving a kill or a timeout.
int64_t NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::string NameOf(const std::string& assignment) { return assignment.substr(0, assignment.find('=')); }

}  // namespace

std::string HostResult::Describe() const {
  // The timeout is tested first because such a child was ended by SIGKILL, and would otherwise
  // read like a planned kill.
  if (timedOut) return "timed out";
  if (exited) return "exit " + std::to_string(code) + (err.empty() ? "" : ": " + err);
  return "signal " + std::to_string(signal) + (err.empty() ? "" : ": " + err);
}

std::string HostProgram() { return std::string(CVDBRX_BUILD_DIR) + "/bin/cvdbrx-crash"; }
std::string ShippedHostProgram() { return std::string(CVDBRX_BUILD_DIR) + "/bin/cvdbrx"; }

HostResult RunHost(const std::vector<std::string>& args) {
  HostRun run;
  run.args = args;
  return RunHost(run);
}

HostResult RunHost(const HostRun& run) {
  HostResult r;
  // The test's own environment, less any crash settings, plus the run's.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    if (s.rfind("CVDBRX_CRASH_", 0) == 0) continue;
    bool replaced = false;
    for (const std::string& x : run.env) replaced = replaced || NameOf(x) == NameOf(s);
    if (!replaced) env.push_back(s);
  }
  for (const std::string& x : run.env) env.push_back(x);
  const std::string rounds = "CVDBRX_CRASH_KEY_ROUNDS=" + std::to_string(kTestKeyRounds);
  bool ownRounds = false;
  for (const std::string& x : run.env) ownRounds = ownRounds || NameOf(x) == NameOf(rounds);
  if (!run.shipped && !ownRounds) env.push_back(rounds);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string program = run.shipped ? ShippedHostProgram() : HostProgram();
  std::vector<std::string> argStore = run.launcher;
  argStore.push_back(program);
  for (const std::string& a : run.args) argStore.push_back(a);
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return r;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  pid_t pid;
  int rc = run.launcher.empty() ? posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data())
                                : posix_spawnp(&pid, argStore[0].c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    r.err = std::string("cannot start ") + program + ": " + std::strerror(rc);
    return r;
  }

  const int64_t start = NowUs();
  bool killSent = false;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    int64_t now = NowUs();
    int64_t wait = 50;
    if (run.killAfterUs >= 0 && !killSent) {
      int64_t left = start + run.killAfterUs - now;
      if (left <= 0) {
        kill(pid, SIGKILL);
        killSent = true;
      } else {
        wait = std::min<int64_t>(wait, left / 1000);
      }
    }
    if (now - start > int64_t(run.timeoutMs) * 1000 && !killSent) {
      kill(pid, SIGKILL);
      killSent = true;
      r.timedOut = true;
    }
    int n = poll(fds, 2, int(wait));
    if (n <= 0) continue;
    for (pollfd& p : fds) {
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      ssize_t got = read(p.fd, buf, sizeof buf);
      if (got > 0) {
        (p.fd == outPipe[0] ? r.out : r.err).append(buf, size_t(got));
      } else {
        close(p.fd);
        p.fd = -1;
        --open;
      }
    }
  }
  // A child that closed its output but keeps running still gets its kill.
  int status = 0;
  while (true) {
    pid_t w = waitpid(pid, &status, run.killAfterUs >= 0 && !killSent ? WNOHANG : 0);
    if (w == pid) break;
    if (w == 0) {
      int64_t left = start + run.killAfterUs - NowUs();
      if (left > 0) usleep(useconds_t(std::min<int64_t>(left, 1000)));
      else {
        kill(pid, SIGKILL);
        killSent = true;
      }
    }
  }
  if (WIFEXITED(status)) {
    r.exited = true;
    r.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  return r;
}

std::string SmallBuildsThreaded() { return "CVDBRX_CRASH_THREADED_BUILD_RECORDS=0"; }

// Empty or false arguments add no variable, which leaves that choice to the child. For example,
// (3, "remove", true, "", ".rescue") sets AT=3, KINDS=remove, AFTER=1 and PATH=.rescue, besides
// the two settings that are put in for every run.
std::vector<std::string> CrashEnv(uint64_t at, const std::string& kinds, bool after, const std::string& countFile,
                                  const std::string& onPath, bool powerLoss) {
  std::vector<std::string> env = {"CVDBRX_CRASH_AT=" + std::to_string(at), "CVDBRX_CRASH_NO_SYNC=1",
                                  "CVDBRX_CRASH_NO_SLEEP=1"};
  if (!kinds.empty()) env.push_back("CVDBRX_CRASH_KINDS=" + kinds);
  if (after) env.push_back("CVDBRX_CRASH_AFTER=1");
  if (!countFile.empty()) env.push_back("CVDBRX_CRASH_COUNT_FILE=" + countFile);
  if (!onPath.empty()) env.push_back("CVDBRX_CRASH_PATH=" + onPath);
  if (powerLoss) env.push_back("CVDBRX_CRASH_POWER_LOSS=1");
  return env;
}

}  // namespace reltest
