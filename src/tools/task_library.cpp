/*
 * Loads the task library with dlopen and fills a TaskLibrary's function pointers by export name,
 * so a caller gets an object with all of them set or none at all. Open gives the new object the
 * handle first and then resolves the names in turn; the destructor closes the handle, so the
 * pointers must not be called once the object is gone.
 */
#include "tools/task_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/os/path.h"

namespace tool {
namespace {

// Fn is deduced from the field whose address is passed, so the cast follows the field's own type.
// On failure the field keeps its nullptr.
template <typename Fn>
bool Resolve(void* handle, const char* name, Fn* out, std::string* error) {
  dlerror();
  void* sym = dlsym(handle, name);
  if (!sym) {
    *error = std::string("export ") + name + " is missing from the task library";
    return false;
  }
  *out = reinterpret_cast<Fn>(sym);
  return true;
}

}  // namespace

std::unique_ptr<TaskLibrary> TaskLibrary::Open(const std::string& path, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    *error = "cannot load the task library " + path + (why ? std::string(": ") + why : std::string());
    return nullptr;
  }
  std::unique_ptr<TaskLibrary> lib(new TaskLibrary);
  lib->handle_ = handle;
  lib->path_ = path;
  // The && chain stops at the first missing export, so *error names that one.
  bool ok = Resolve(handle, "GetDllVersion", &lib->GetDllVersion, error) &&
            Resolve(handle, "GetTaskCount", &lib->GetTaskCount, error) &&
            Resolve(handle, "GetTaskInfo", &lib->GetTaskInfo, error) &&
            Resolve(handle, "DoTask", &lib->DoTask, error) &&
            Resolve(handle, "DoOptions", &lib->DoOptions, error) &&
            Resolve(handle, "AreThereOptions", &lib->AreThereOptions, error) &&
            Resolve(handle, "IncludeThisTask", &lib->IncludeThisTask, error) &&
            Resolve(handle, "ReindexClientra", &lib->ReindexClientra, error) &&
            Resolve(handle, "RepairJournals", &lib->RepairJournals, error) &&
            Resolve(handle, "CompactJournals", &lib->CompactJournals, error);
  if (!ok) {
    *error += " (" + path + ")";
    return nullptr;  // the destructor unloads it
  }
  return lib;
}

TaskLibrary::~TaskLibrary() {
  if (handle_) dlclose(handle_);
}

std::string DefaultTaskLibraryPath() {
  if (const char* p = std::getenv("CVDBRX_LIBRARY"); p && *p) return p;
  char buf[PATH_MAX];
  // readlink adds no terminator, hence the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string program = n > 0 ? std::string(buf, size_t(n)) : std::string();
  return platform::DirectoryPart(program) + "../lib/libcvdbrx.so";
}

}  // namespace tool
