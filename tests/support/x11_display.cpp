#include "x11_display.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace cvtest {

ChildProgram::~ChildProgram() {
  Stop();
  if (out_ >= 0) ::close(out_);
  if (in_ >= 0) ::close(in_);
}

bool ChildProgram::Start(const std::vector<std::string>& argv, int outputFd, bool pipeInput,
                         const std::vector<std::string>& environment, std::string* error) {
  name_ = argv.at(0);
  dir_ = std::make_unique<TempDir>();
  const std::string errPath = *dir_ / "stderr";
  int out[2], in[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0 || (pipeInput && ::pipe2(in, O_CLOEXEC) != 0)) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipeInput) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], outputFd);
  if (outputFd != 1) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  // This process's environment with the given variables put over it.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& v : environment)
      replaced = replaced || entry.compare(0, v.find('=') + 1, v, 0, v.find('=') + 1) == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<std::string> args = argv;
  std::vector<char*> argp, envp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int rc = ::posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (pipeInput) ::close(in[0]);
  out_ = out[0];
  in_ = in[1];
  if (rc != 0) {
    pid_ = -1;
    *error = "cannot start " + name_ + ": " + std::strerror(rc);
    return false;
  }
  return true;
}

bool ChildProgram::ReadLine(std::string* line) {
  line->clear();
  for (;;) {
    char c;
    const ssize_t n = ::read(out_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return false;
    if (c == '\n') return true;
    line->push_back(c);
  }
}

void ChildProgram::CloseInputAndWait() {
  if (in_ >= 0) ::close(in_), in_ = -1;
  if (pid_ <= 0 || ended_) return;
  while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  ended_ = true;
}

void ChildProgram::Stop() {
  if (pid_ > 0 && !ended_) ::kill(pid_, SIGTERM);
  CloseInputAndWait();
}

bool ChildProgram::EndedWell() const { return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }

std::string ChildProgram::Outcome() const {
  std::ostringstream out;
  out << name_;
  if (pid_ <= 0) {
    out << " did not start";
  } else if (!ended_) {
    out << " is running";
  } else if (WIFEXITED(status_)) {
    out << " exited with " << WEXITSTATUS(status_);
  } else if (WIFSIGNALED(status_)) {
    out << " was ended by signal " << WTERMSIG(status_);
  }
  if (dir_) {
    std::ifstream err(*dir_ / "stderr", std::ios::binary);
    std::ostringstream text;
    text << err.rdbuf();
    out << "; its standard error: " << (text.str().empty() ? "(nothing)" : "\n" + text.str());
  }
  return out.str();
}

bool VirtualDisplay::Start(const std::string& screen, const std::vector<std::string>& extraOptions,
                           std::string* error) {
  // The server writes the display's number to descriptor 3 once it accepts
  // connections.
  std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  argv.insert(argv.end(), extraOptions.begin(), extraOptions.end());
  if (!server_.Start(argv, 3, false, {}, error)) return false;
  std::string number;
  if (!server_.ReadLine(&number) || number.empty()) {
    server_.Stop();
    *error = "Xvfb named no display: " + server_.Outcome();
    return false;
  }
  name_ = ":" + number;
  return true;
}

bool OtherProgramWindow::Open(const std::string& helper, const std::string& display, const std::string& windowClass,
                              const std::string& title, std::string* error) {
  if (!helper_.Start({helper, windowClass, title}, 1, true, {"DISPLAY=" + display}, error)) return false;
  std::string line;
  if (!helper_.ReadLine(&line) || line != "ready") {
    helper_.Stop();
    *error = "the window did not come up: " + helper_.Outcome();
    return false;
  }
  return true;
}

std::string OtherProgramWindow::Close() {
  helper_.CloseInputAndWait();
  return helper_.EndedWell() ? std::string() : helper_.Outcome();
}

}  // namespace cvtest
