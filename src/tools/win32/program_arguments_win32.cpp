// The command line as the system keeps it, in UTF-16, made narrow text in
// the ANSI code page. main's argv has it in that code page already, but with
// best-fit stand-ins for what the code page cannot hold ("Ω" becomes "O"),
// which would name another file; such an argument is refused here.
#include "tools/program_arguments.h"

// windows.h (through system_text.h) before shellapi.h, which needs it.
#include "platform/os/win32/system_text.h"

#include <shellapi.h>

namespace tool {
namespace {

std::string ToUtf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 1 ? n - 1 : 0), '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

ProgramArguments::ProgramArguments(int argc, char** argv) {
  int n = 0;
  if (wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n)) {
    for (int i = 0; i < n; ++i) {
      std::string text;
      if (!platform::win32::NarrowExactly(wide[i], &text) && i > 0 && refused_.empty()) {
        refused_ = "'" + ToUtf8(wide[i]) + "' holds characters the system's ANSI code page (" +
                   std::to_string(::GetACP()) +
                   ") cannot: the suite's settings files and the task library name files in that code page";
      }
      // The system's ways of asking a program for its help.
      if (i > 0 && (text == "/?" || text == "-?")) text = "--help";
      text_.push_back(text);
    }
    ::LocalFree(wide);
  } else {
    text_.assign(argv, argv + argc);
  }
  Point();
}

}  // namespace tool
