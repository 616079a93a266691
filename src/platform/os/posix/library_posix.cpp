#include "platform/os/library.h"

#include <dlfcn.h>

#include "platform/os/env.h"
#include "platform/os/module.h"
#include "platform/os/path.h"

namespace platform {

namespace {

thread_local std::string lastError;

void* Open(const std::string& file) {
  void* h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    lastError = e ? e : "cannot load " + file;
  }
  return h;
}

}  // namespace

std::string PlatformLibraryFileName(const std::string& name) {
  if (name.size() <= 4 || name.find_first_of("/\\") != std::string::npos) return name;
  std::string stem = name.substr(0, name.size() - 4);
  if (ToLowerAscii(name.substr(name.size() - 4)) != ".dll") return name;
  return "lib" + ToLowerAscii(stem) + ".so";
}

// The directory searched first is that of the module asking, so the task
// library finds its companions beside itself, as the original platform
// looks beside the program.
__attribute__((noinline)) LibraryHandle LoadLibrary(const std::string& name) {
  lastError.clear();
  if (name.empty()) {
    lastError = "no library name";
    return nullptr;
  }
  std::string file = PlatformLibraryFileName(name);
  if (file.find('/') != std::string::npos || file.find('\\') != std::string::npos) {
    return Open(NormalizeSeparators(file));
  }
  std::string caller = ModulePathOf(__builtin_return_address(0));
  std::string dir = DirectoryPart(caller);
  if (!dir.empty()) {
    std::string beside = dir + file;
    // A library found there is the one meant: if it does not load, the
    // search does not go on to another copy.
    if (DefaultEnv()->FileExists(beside)) return Open(DefaultEnv()->ResolvePath(beside));
  }
  return Open(file);
}

void* GetProcAddress(LibraryHandle library, const char* symbol) {
  if (!library || !symbol) return nullptr;
  ::dlerror();
  void* p = ::dlsym(library, symbol);
  if (!p) {
    const char* e = ::dlerror();
    lastError = e ? e : std::string("no symbol ") + symbol;
  }
  return p;
}

bool FreeLibrary(LibraryHandle library) {
  if (!library) return false;
  if (::dlclose(library) != 0) {
    const char* e = ::dlerror();
    lastError = e ? e : "cannot unload";
    return false;
  }
  return true;
}

std::string LastLibraryError() { return lastError; }

}  // namespace platform
