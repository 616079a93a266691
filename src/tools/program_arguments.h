// The program's command line as narrow text, the form every name has above
// the platform layer: the bytes as typed on POSIX; on Windows the system's
// ANSI code page, read from the line in UTF-16 so that a character the code
// page cannot hold is refused rather than taken as a best fit, and with the
// system's own ways of asking for help, "/?" and "-?", read as --help
// (win32/program_arguments_win32.cpp).
#pragma once

#include <string>
#include <vector>

namespace tool {

class ProgramArguments {
 public:
  ProgramArguments(int argc, char** argv);
  ProgramArguments(const ProgramArguments&) = delete;
  ProgramArguments& operator=(const ProgramArguments&) = delete;

  int argc() const { return int(text_.size()); }
  // Why the line cannot be used (a usage error), or empty.
  const std::string& refused() const { return refused_; }
  // argc() texts and a null pointer after them, as main's argv.
  char** argv() { return pointers_.data(); }

 private:
  void Point() {
    for (std::string& t : text_) pointers_.push_back(t.data());
    pointers_.push_back(nullptr);
  }

  std::vector<std::string> text_;
  std::vector<char*> pointers_;
  std::string refused_;
};

}  // namespace tool
