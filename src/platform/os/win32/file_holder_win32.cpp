// The holder from the Restart Manager: the processes that have the file
// open, with their names as the system shows them.
#include "platform/os/win32/system_text.h"

#include <restartmanager.h>

#include "platform/os/file_holder.h"
#include "platform/os/path.h"

namespace platform {

// Registers the path in a short-lived session and describes the first listed process other than
// this one. A failed call, or no other holder, gives an empty string.
std::string FileHolder(const std::string& path) {
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (::RmStartSession(&session, 0, key) != ERROR_SUCCESS) return "";
  std::string holder;
  const std::wstring name = win32::Widen(NormalizeSeparators(path));
  LPCWSTR files[] = {name.c_str()};
  if (::RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
    RM_PROCESS_INFO infos[8];
    UINT needed = 0, count = 8;
    DWORD reasons = 0;
    const DWORD r = ::RmGetList(session, &needed, &count, infos, &reasons);
    // One other process is enough for an answer, so a list too long for the eight entries is not
    // asked for again.
    if (r == ERROR_SUCCESS || r == ERROR_MORE_DATA) {
      for (UINT i = 0; i < count && i < 8; ++i) {
        const DWORD pid = infos[i].Process.dwProcessId;
        if (pid == ::GetCurrentProcessId()) continue;
        const std::string app = win32::Narrow(infos[i].strAppName);
        // With pid 42, an application named Editor gives "Editor (pid 42)", and an empty name
        // gives "process 42".
        holder = (app.empty() ? "process " + std::to_string(pid) : app + " (pid " + std::to_string(pid) + ")");
        break;
      }
    }
  }
  ::RmEndSession(session);
  return holder;
}

}  // namespace platform
