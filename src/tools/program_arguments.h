// The program's command line as UTF-8, the form every name has above the
// platform layer. POSIX gives main the bytes as typed; Windows gives it the
// ANSI code page, which cannot hold every name, so there the line is read
// again from the system in UTF-16 (win32/program_arguments_win32.cpp).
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
  // argc() texts and a null pointer after them, as main's argv.
  char** argv() { return pointers_.data(); }

 private:
  void Point() {
    for (std::string& t : text_) pointers_.push_back(t.data());
    pointers_.push_back(nullptr);
  }

  std::vector<std::string> text_;
  std::vector<char*> pointers_;
};

}  // namespace tool
