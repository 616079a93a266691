/*
 * Runs a command line as a child process with its output in a log file and collects the exit code.
 * StartChild hands the process and thread handles to FinishChild, which waits and closes them. A
 * zeroed PROCESS_INFORMATION means "no child" throughout: a failed start returns it, and
 * FinishChild leaves it behind, so finishing twice gives DWORD(-1) instead of closing handles
 * again.
 */
#include "win32/child_process.h"

namespace cvtest {

std::wstring ProgramDirectory() {
  wchar_t path[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  // With no separator, npos + 1 wraps to 0 and the result is empty.
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

std::wstring Utf16(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call only counts UTF-16 units and the second fills them in. Passing the length keeps
  // a terminator out of the count; a length of 0 would be an error, hence the early return.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

PROCESS_INFORMATION StartChild(std::wstring commandLine, const std::wstring& log) {
  // TRUE makes the log handle inheritable; the child gets it only because CreateProcessW is also
  // told to inherit handles.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = ::CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = out;
  si.hStdInput = INVALID_HANDLE_VALUE;  // no terminal to answer from
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it is given this function's own copy.
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) pi = {};
  // The child has its own inherited handle, so the parent's is closed whether or not the start
  // worked.
  if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
  return pi;
}

DWORD FinishChild(PROCESS_INFORMATION* child, bool pumpMessages) {
  if (!child->hProcess) return DWORD(-1);
  if (pumpMessages) {
    while (::MsgWaitForMultipleObjects(1, &child->hProcess, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
      MSG msg;
      // Empties the whole queue, because the next wait wakes only for input that arrives after
      // this look.
      while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
    }
  } else {
    ::WaitForSingleObject(child->hProcess, INFINITE);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(child->hProcess, &code);
  ::CloseHandle(child->hThread);
  ::CloseHandle(child->hProcess);
  *child = {};
  return code;
}

DWORD RunChild(const std::wstring& commandLine, const std::wstring& log, bool pumpMessages) {
  PROCESS_INFORMATION pi = StartChild(commandLine, log);
  return FinishChild(&pi, pumpMessages);
}

}  // namespace cvtest
