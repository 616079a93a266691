#include "tools/command.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace tool {
namespace {

std::vector<GlobalOption>& OptionList() {
  static std::vector<GlobalOption> list;
  return list;
}
std::vector<std::string>& OptionFiles() {  // beside OptionList()
  static std::vector<std::string> files;
  return files;
}

// After every entry of the same or an earlier file, by the file's own name.
template <typename T>
void InsertByFile(std::vector<T>& items, std::vector<std::string>& files, T item, const char* path) {
  std::string file = path;
  if (size_t slash = file.find_last_of("/\\"); slash != std::string::npos) file.erase(0, slash + 1);
  auto at = std::upper_bound(files.begin(), files.end(), file);
  items.insert(items.begin() + (at - files.begin()), std::move(item));
  files.insert(at, file);
}

bool g_json = false;

}  // namespace

const std::vector<ExitCodeText>& ExitCodeTexts() {
  // The table of docs/operations.md and README.md, word for word (a test
  // compares them).
  static const std::vector<ExitCodeText> texts = {
      {kExitDone, "done"},
      {kExitNothingUpdated,
       "no table was updated (the task's result 1; journals may have been: for example the main program was "
       "running); table seek: no key matched"},
      {kExitUsage,
       "usage error: the command line is wrong (also --progress x11 without a display, or a sample-install "
       "path holding a line break)"},
      {kExitNotInstallation,
       "not an installation, its configuration is refused, the configured key opens none of its tables, or "
       "the task library cannot be loaded"},
      {kExitLibraryRaised,
       "the task library ended its call on a failure (a file it could not open or delete; for example another "
       "tune-up holds the log: \"another tune-up is running on this installation\", and such a refused run "
       "shows no after-state)"},
      {kExitSkipped,
       "done, but a table or journal was left untreated or failed, each named with its reason (held by "
       "another program after its waits, damaged, not a table, not a journal, a rescue copy pending, ...)"},
      {kExitFailed,
       "a support command (table, journal dump, sample-install) could not do its work on a file; also table "
       "list and table seek that showed a damaged record"},
      {130, "interrupted by Ctrl-C (SIGINT): the run stopped after the table or journal it was on, its log entry "
            "written; run again to finish"},
      {143, "interrupted by SIGTERM, the same way"},
  };
  return texts;
}

void RegisterGlobalOption(GlobalOption option, const char* file) {
  InsertByFile(OptionList(), OptionFiles(), std::move(option), file);
}

const std::vector<GlobalOption>& GlobalOptions() { return OptionList(); }

bool JsonOutput() { return g_json; }
void SetJsonOutput(bool on) { g_json = on; }

#ifdef _WIN32
namespace {

bool IsUtf8(const std::string& s) {
  return s.empty() || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0) > 0;
}

std::string AnsiToUtf8Text(const std::string& s) {
  const int n = ::MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), wide.data(), n);
  const int m = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(m > 0 ? m : 0), '\0');
  if (m > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), m, nullptr, nullptr);
  return out;
}

// Narrow text on Windows is in the ANSI code page (names, settings values)
// and JSON is UTF-8. A text that is valid UTF-8 already was made so for
// showing (a log line, a table's field) and stays; any other is ANSI.
void ToUtf8(Json& j) {
  if (j.is_string()) {
    const std::string& s = j.get_ref<const std::string&>();
    if (!IsUtf8(s)) j = AnsiToUtf8Text(s);
  } else if (j.is_structured()) {
    for (Json& item : j) ToUtf8(item);
  }
}

}  // namespace
#endif

std::string JsonLine(const Json& value) {
#ifdef _WIN32
  Json shown = value;
  ToUtf8(shown);
  return shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
#else
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
#endif
}

void PrintJson(const Json& value) {
  std::fputs(JsonLine(value).c_str(), stdout);
  std::fflush(stdout);
}

int Error(int code, const std::string& message) {
  std::fprintf(stderr, "cvdbrx: %s\n", message.c_str());
  if (g_json) PrintJson(Json{{"error", message}, {"exitCode", code}});
  return code;
}

int UsageError(const std::string& message) { return Error(kExitUsage, message); }

}  // namespace tool
