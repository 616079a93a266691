// An X server of the test's own and other programs' windows on it, for the
// tests that look at an X11 desktop. Each waits for what it starts to say
// it is ready (or to end), and keeps its standard error and exit status
// for the failure message.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace cvtest {

// A program started with its standard output piped back (its standard
// input piped from us when asked, its standard error kept in a file).
class ChildProgram {
 public:
  ChildProgram() = default;
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // outputFd is the descriptor the program writes its report to (1 for
  // its standard output); environment holds NAME=value entries put over
  // this process's. False when it cannot be started.
  bool Start(const std::vector<std::string>& argv, int outputFd, bool pipeInput,
             const std::vector<std::string>& environment, std::string* error);
  // One line of its report; false at its end.
  bool ReadLine(std::string* line);
  // Closes its standard input, then waits for it to end.
  void CloseInputAndWait();
  // Ends it (SIGTERM) unless it has ended, and waits.
  void Stop();
  bool EndedWell() const;  // exited with 0
  // How it ended and what it wrote to its standard error.
  std::string Outcome() const;

 private:
  std::string name_;
  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
  int status_ = 0;
  bool ended_ = false;
  std::unique_ptr<TempDir> dir_;  // its standard error
};

// Xvfb on a free display, which it names once it accepts connections.
class VirtualDisplay {
 public:
  // extraOptions come after the screen's size: "-screen 0 WxHxD".
  bool Start(const std::string& screen, const std::vector<std::string>& extraOptions, std::string* error);
  const std::string& name() const { return name_; }  // ":N"
  // The server's state and standard error, for a failure message.
  std::string Outcome() const { return server_.Outcome(); }

 private:
  ChildProgram server_;
  std::string name_;
};

// Another program's top-level window of a class and title, made by
// bin/cvtest_x11_window: on the display once Open returns true, and gone
// from it once Close returns.
class OtherProgramWindow {
 public:
  bool Open(const std::string& helper, const std::string& display, const std::string& windowClass,
            const std::string& title, std::string* error);
  // Empty when the window went and the helper ended well, else what
  // happened.
  std::string Close();

 private:
  ChildProgram helper_;
};

}  // namespace cvtest
