// Task Scheduler: the task's definition in the system's own XML (UTF-16),
// registered with schtasks /Create /XML. schtasks rather than the COM API:
// the system's tool takes the very file `schedule install --into` writes
// and an administrator can read, and prints the registered task back
// (/Query /XML) in the same form.
#include "tools/schedule_system.h"

#include <cstdio>

#include "platform/os/env.h"
#include "platform/os/path.h"
#include "platform/os/win32/system_text.h"

namespace tool {
namespace {

// schtasks from the system's own folder, not from the search path.
std::string Schtasks() {
  char dir[MAX_PATH + 1];
  const UINT n = ::GetSystemDirectoryA(dir, MAX_PATH + 1);
  return (n > 0 && n <= MAX_PATH ? std::string(dir, n) : std::string("C:\\Windows\\System32")) + "\\schtasks.exe";
}

// The tool's exit code, its output to ours; -1 when it could not start.
int RunTool(const std::vector<std::string>& argv, std::string* error) {
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + WindowsArgument(a);
  std::wstring wide = platform::win32::Widen(line);
  std::fflush(stdout);
  std::fflush(stderr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  const std::wstring program = platform::win32::Widen(argv[0]);
  if (!::CreateProcessW(program.c_str(), wide.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    *error = "cannot start " + argv[0] + ": " + platform::win32::ErrorText(::GetLastError());
    return -1;
  }
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  if (code != 0) *error = line + " exited with " + std::to_string(code);
  return int(code);
}

}  // namespace

bool MakeDefinitions(const ScheduleTarget& t, const std::string& dir, std::vector<DefinitionFile>* out,
                     std::string* error) {
  std::string xml;
  if (!TaskXml(t, &xml, error)) return false;
  *out = {{DefinitionPaths(t.name, dir)[0], xml}};
  return true;
}

std::vector<std::string> DefinitionPaths(const std::string& name, const std::string& dir) {
  return {platform::WithTrailingSeparator(dir) + name + ".xml"};
}

std::string DefinitionDirectory(bool) { return platform::DefaultEnv()->TempDirectory(); }

bool KeepsDefinitionFiles() { return false; }

bool WriteDefinition(const DefinitionFile& file, std::string* error) {
  // UTF-16 with its byte order mark, as the XML's declaration says.
  const std::wstring wide = platform::win32::Widen(file.text);
  std::string bytes = "\xFF\xFE";
  for (wchar_t c : wide) {
    bytes += char(c & 0xFF);
    bytes += char((c >> 8) & 0xFF);
  }
  const platform::Status s = platform::WriteFileAtomically(file.path, bytes);
  if (!s.ok()) *error = file.path + ": " + s.ToString();
  return s.ok();
}

bool ReadDefinition(const std::string& path, std::string* text) {
  std::string bytes;
  if (!platform::ReadWholeFile(path, &bytes).ok()) return false;
  if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) {
    *text = bytes;
    return true;
  }
  std::wstring wide;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    wide += wchar_t((unsigned char)bytes[i] | ((unsigned char)bytes[i + 1] << 8));
  *text = platform::win32::Narrow(wide);
  return true;
}

bool RegisterSchedule(const ScheduleTarget& t, const std::vector<DefinitionFile>& files, std::string* error) {
  const bool ok = RunTool({Schtasks(), "/Create", "/TN", t.name, "/XML", files[0].path, "/F"}, error) == 0;
  // The system keeps the task; the file was only its way in.
  platform::DefaultEnv()->RemoveFile(files[0].path);
  return ok;
}

bool UnregisterSchedule(const ScheduleTarget& t, std::string* error) {
  return RunTool({Schtasks(), "/Delete", "/TN", t.name, "/F"}, error) == 0;
}

bool ReloadAfterRemoval(const ScheduleTarget&, std::string*) { return true; }

void ShowRegistered(const ScheduleTarget& t) {
  std::string ignored;
  RunTool({Schtasks(), "/Query", "/TN", t.name, "/XML"}, &ignored);
}

std::string OwnProgramPath() {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH + 1);
  std::string path;
  // A name the code page cannot hold would name another file.
  if (n == 0 || n > MAX_PATH || !platform::win32::NarrowExactly(std::wstring(buf, n), &path)) return std::string();
  return path;
}

std::string OwnerName(const std::string&) { return std::string(); }

}  // namespace tool
