#include "res/main_program.h"

#include <cstdio>

#include "platform/framework/desktop_windows.h"
#include "platform/os/path.h"
#include "res/strings.h"

namespace res {
namespace {

// The product year of this build, as the main program's window shows it.
constexpr int kProductYearShort = 18;
constexpr int kProductYear = 2018;

// A format of the table that carries one number field.
std::string FormatNumber(uint16_t formatId, int number) {
  const std::string* format = LibraryStrings().Find(formatId);
  if (format == nullptr || format->empty()) return std::string();
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, format->c_str(), number);
  if (n < 0) return std::string();
  return std::string(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

}  // namespace

std::string MainWindowClass() { return FormatNumber(kIdsMainWindowClassFormat, kProductYearShort); }

std::string MainWindowTitleText(Product product) {
  uint16_t id = kIdsCorTitleFormat;
  switch (product) {
    case Product::kCorvantis: id = kIdsCorTitleFormat; break;
    case Product::kQuessa: id = kIdsQueTitleFormat; break;
    case Product::kTandry: id = kIdsMirTitleFormat; break;
  }
  return platform::ToLowerAscii(FormatNumber(id, kProductYear));
}

const platform::Window* FindMainProgramWindow(Product product) {
  const std::string className = MainWindowClass();
  const std::string needle = MainWindowTitleText(product);
  if (className.empty() || needle.empty()) return nullptr;
  const platform::Window* w = nullptr;
  while ((w = platform::FindNextWindowOfClass(w, className)) != nullptr)
    if (platform::ToLowerAscii(platform::GetWindowTitle(w)).find(needle) != std::string::npos) return w;
  return nullptr;
}

bool CanLookForMainProgram(std::string* why) { return platform::CanSeeDesktopWindows(why); }

}  // namespace res
