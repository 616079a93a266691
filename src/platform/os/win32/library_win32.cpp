// Run-time library loading over the system's own LoadLibrary. A bare name
// is looked for beside the module asking first, as the posix layer does, and
// then by the system's search.
#include "platform/os/library.h"

#include "platform/os/env.h"
#include "platform/os/module.h"
#include "platform/os/path.h"
#include "platform/os/win32/system_text.h"

namespace platform {
namespace {

thread_local std::string lastError;

// A library named by its path finds the libraries it needs beside itself
// first, as one found by the system's search does.
LibraryHandle Open(const std::string& file) {
  DWORD flags = file.find('\\') != std::string::npos ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
  HMODULE h = ::LoadLibraryExW(win32::Widen(file).c_str(), nullptr, flags);
  if (!h) lastError = file + ": " + win32::ErrorText(::GetLastError());
  return reinterpret_cast<LibraryHandle>(h);
}

}  // namespace

// The system's names are this platform's names.
std::string PlatformLibraryFileName(const std::string& name) { return name; }

__attribute__((noinline)) LibraryHandle LoadLibrary(const std::string& name) {
  lastError.clear();
  if (name.empty()) {
    lastError = "no library name";
    return nullptr;
  }
  if (name.find_first_of("/\\") != std::string::npos) {
    // The system's loader wants '\\' in a path it is given.
    std::string path = name;
    for (char& c : path)
      if (c == '/') c = '\\';
    return Open(path);
  }
  std::string dir = DirectoryPart(ModulePathOf(__builtin_return_address(0)));
  if (!dir.empty()) {
    std::string beside = dir + name;
    // A library found there is the one meant: if it does not load, the
    // search does not go on to another copy.
    if (DefaultEnv()->FileExists(beside)) {
      for (char& c : beside)
        if (c == '/') c = '\\';
      return Open(beside);
    }
  }
  return Open(name);
}

void* GetProcAddress(LibraryHandle library, const char* symbol) {
  if (!library || !symbol) return nullptr;
  FARPROC p = ::GetProcAddress(reinterpret_cast<HMODULE>(library), symbol);
  if (!p) {
    // A symbol below 0x10000 is an ordinal, as the system's call takes it.
    uintptr_t value = reinterpret_cast<uintptr_t>(symbol);
    std::string what = value < 0x10000 ? "ordinal " + std::to_string(value) : std::string(symbol);
    lastError = what + ": " + win32::ErrorText(::GetLastError());
  }
  return reinterpret_cast<void*>(p);
}

bool FreeLibrary(LibraryHandle library) {
  if (!library) return false;
  if (!::FreeLibrary(reinterpret_cast<HMODULE>(library))) {
    lastError = win32::ErrorText(::GetLastError());
    return false;
  }
  return true;
}

std::string LastLibraryError() { return lastError; }

}  // namespace platform
