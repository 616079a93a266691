// The host program's own process on Windows (tools/process_setup.h). The
// system has no file-size limit and so no SIGXFSZ: a full disk or a quota
// fails the write, which the Env reports as no space.
#include "tools/process_setup.h"

#include <windows.h>

#include <cstdlib>

namespace tool {

void PrepareProcess() {
  // WinHTTP never reads it; the variable goes all the same, from the
  // system's environment and the C run-time's copy, for any library loaded
  // later that does.
  ::SetEnvironmentVariableW(L"SSLKEYLOGFILE", nullptr);
  _putenv("SSLKEYLOGFILE=");
}

void KeepOutOfDumps() {
  // Windows Error Reporting is then not invoked when the process crashes,
  // so it neither writes a dump (LocalDumps) nor sends one.
  ::SetErrorMode(::GetErrorMode() | SEM_NOGPFAULTERRORBOX);
}

}  // namespace tool
