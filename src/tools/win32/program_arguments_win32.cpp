// The command line as the system keeps it, in UTF-16, made UTF-8: main's
// argv is in the ANSI code page, where a name such as "Müller/日本" loses
// its characters.
#include "tools/program_arguments.h"

// windows.h (through system_text.h) before shellapi.h, which needs it.
#include "platform/os/win32/system_text.h"

#include <shellapi.h>

namespace tool {

ProgramArguments::ProgramArguments(int argc, char** argv) {
  int n = 0;
  if (wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n)) {
    for (int i = 0; i < n; ++i) text_.push_back(platform::win32::Narrow(wide[i]));
    ::LocalFree(wide);
  } else {
    text_.assign(argv, argv + argc);
  }
  Point();
}

}  // namespace tool
