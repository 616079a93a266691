// cvtest-own-temp PROGRAM [ARGS...]: runs a Windows program with a
// temporary directory of its own, as the test programs' main gives their
// own process. A program wine starts from Linux gets TMP and TEMP from the
// prefix, the one folder every test shares, whatever the Linux side sets:
// the test scripts start the programs that write there through this one.
// TMP and TEMP name a new directory under that folder, removed with what
// is in it once the program has ended; the exit code is the program's.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// The command line after this program's own name, as the system gave it,
// so the program's arguments reach it quoted as they came.
const wchar_t* ArgumentsAfterOwnName() {
  const wchar_t* p = ::GetCommandLineW();
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

// A new directory under the system's temporary directory.
std::wstring MakeOwnDirectory() {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) return std::wstring();
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    wchar_t name[64];
    std::swprintf(name, 64, L"cvdbrx-test-%08lx%02x", ::GetCurrentProcessId() ^ ::GetTickCount(), attempt);
    const std::wstring dir = std::wstring(base, n) + name;
    if (::CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return std::wstring();
}

}  // namespace

int main() {
  std::wstring commandLine = ArgumentsAfterOwnName();
  if (commandLine.empty()) {
    std::fprintf(stderr, "usage: cvtest-own-temp PROGRAM [ARGS...]\n");
    return 2;
  }
  const std::wstring dir = MakeOwnDirectory();
  if (dir.empty() || !::SetEnvironmentVariableW(L"TMP", dir.c_str()) ||
      !::SetEnvironmentVariableW(L"TEMP", dir.c_str())) {
    std::fprintf(stderr, "cvtest-own-temp: no temporary directory of its own (error %lu)\n", ::GetLastError());
    return 2;
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  DWORD code = 2;
  if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  } else {
    std::fprintf(stderr, "cvtest-own-temp: cannot start the program (error %lu)\n", ::GetLastError());
  }
  // Read-only files (the sample installation has some) must not stop the
  // clean-up.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
  }
  std::filesystem::remove_all(dir, ec);
  if (ec) std::fprintf(stderr, "cvtest-own-temp: cannot remove its temporary directory: %s\n", ec.message().c_str());
  return int(code);
}
