#include "settings/library_module.h"

#include "platform/os/module.h"
#include "platform/os/path.h"

std::string LibraryModulePath() {
  return platform::ModulePathOf(reinterpret_cast<const void*>(&LibraryModulePath));
}

std::string LibraryDirectory() { return platform::DirectoryPart(LibraryModulePath()); }
