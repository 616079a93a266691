// systemd: a service and a timer in the user's or the system's unit
// folder, enabled with systemctl.
#include "tools/schedule_system.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>

#include "platform/os/env.h"
#include "platform/os/path.h"

namespace tool {
namespace {

// systemctl, or systemctl --user, and the arguments.
std::vector<std::string> Systemctl(const ScheduleTarget& t, std::vector<std::string> args) {
  // --user has to be on every call for a user's schedule, or systemctl would address the system's
  // manager instead.
  std::vector<std::string> argv = {"systemctl"};
  if (t.user) argv.push_back("--user");
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The tool's exit code; -1 when it could not be started, with *error.
int RunTool(const std::vector<std::string>& argv, std::string* error) {
  // execvp wants a null-terminated array of pointers. These point into argv's own strings, so argv
  // must not change or go away before the exec; it must also hold at least the program's name.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Output still in our buffers is written first, so it appears ahead of what the tool prints to
  // the same streams.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    *error = std::string("cannot start ") + argv[0] + ": " + std::strerror(errno);
    return -1;
  }
  // execvp returns only on failure. _exit then ends the child without running the parent's exit
  // handlers or flushing its copied buffers. The parent sees a program that cannot be run as code
  // 127, not as -1, which stands for a failed fork.
  if (pid == 0) {
    ::execvp(args[0], args.data());
    std::fprintf(stderr, "cvdbrx: schedule: cannot run %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait; without the retry the status would be read before the child
  // had ended.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is reported the way shells do it: signal 9 gives 128 + 9 = 137.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
  if (code != 0) *error = line + " exited with " + std::to_string(code);
  return code;
}

bool Step(const ScheduleTarget& t, std::vector<std::string> args, std::string* error) {
  return RunTool(Systemctl(t, std::move(args)), error) == 0;
}

}  // namespace

bool MakeDefinitions(const ScheduleTarget& t, const std::string& dir, std::vector<DefinitionFile>* out,
                     std::string*) {
  // Relies on DefinitionPaths giving the service first and the timer second; a change of order
  // there would put each text in the other's file.
  const std::vector<std::string> paths = DefinitionPaths(t.name, dir);
  *out = {{paths[0], ServiceUnit(t)}, {paths[1], TimerUnit(t)}};
  return true;
}

std::vector<std::string> DefinitionPaths(const std::string& name, const std::string& dir) {
  const std::string d = platform::WithTrailingSeparator(dir);
  return {d + name + ".service", d + name + ".timer"};
}

std::string DefinitionDirectory(bool user) {
  if (!user) return "/etc/systemd/system/";
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME, as the result must not depend on
  // the current directory.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return std::string(x) + "/systemd/user/";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "") + "/.config/systemd/user/";
}

bool KeepsDefinitionFiles() { return true; }

bool WriteDefinition(const DefinitionFile& file, std::string* error) {
  const platform::Status s = platform::WriteFileAtomically(file.path, file.text);
  if (!s.ok()) *error = file.path + ": " + s.ToString();
  return s.ok();
}

bool ReadDefinition(const std::string& path, std::string* text) {
  return platform::ReadWholeFile(path, text).ok();
}

bool RegisterSchedule(const ScheduleTarget& t, const std::vector<DefinitionFile>&, std::string* error) {
  // The reload comes first so that systemd knows the new unit files before the timer is enabled.
  // --now also starts the timer at once, not at the next boot or login. A failed reload skips the
  // enabling, and *error names the command that failed.
  return Step(t, {"daemon-reload"}, error) && Step(t, {"enable", "--now", t.name + ".timer"}, error);
}

bool UnregisterSchedule(const ScheduleTarget& t, std::string* error) {
  // Has to run while the unit files are still there; ReloadAfterRemoval then makes systemd forget
  // them.
  return Step(t, {"disable", "--now", t.name + ".timer"}, error);
}

bool ReloadAfterRemoval(const ScheduleTarget& t, std::string* error) { return Step(t, {"daemon-reload"}, error); }

void ShowRegistered(const ScheduleTarget& t) {
  std::string ignored;
  // The listing goes straight to our output. A failure is not passed on, since this is for display
  // and changes nothing.
  Step(t, {"list-timers", "--all", "--no-pager", t.name + ".timer"}, &ignored);
}

std::string OwnProgramPath() {
  char buf[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length. Failure
  // gives an empty path.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::string OwnerName(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid == 0) return std::string();
  // The entry belongs to the C library and a later lookup may overwrite it, so the name is
  // returned as a copy.
  const struct passwd* pw = ::getpwuid(st.st_uid);
  return pw && pw->pw_name ? std::string(pw->pw_name) : std::string();
}

}  // namespace tool
