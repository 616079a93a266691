// The task library as the suite's scheduler loads it: LoadLibrary, then each
// export by its ordinal, checked to carry its name, so a library whose
// ordinals do not match its names is refused rather than called wrongly.
#include "tools/task_library.h"

#include <cstdlib>

#include "platform/os/path.h"
#include "platform/os/win32/system_text.h"

namespace tool {
namespace {

template <typename Fn>
bool Resolve(HMODULE module, WORD ordinal, const char* name, Fn* out, std::string* error) {
  FARPROC byOrdinal = ::GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
  FARPROC byName = ::GetProcAddress(module, name);
  if (!byOrdinal || byOrdinal != byName) {
    *error = std::string("export ") + std::to_string(ordinal) + " (" + name + ") is missing from the task library" +
             (byOrdinal && byName ? " under that ordinal" : "");
    return false;
  }
  *out = reinterpret_cast<Fn>(reinterpret_cast<void*>(byOrdinal));
  return true;
}

}  // namespace

std::unique_ptr<TaskLibrary> TaskLibrary::Open(const std::string& path, std::string* error) {
  // Plainly, as the scheduler does: the library needs no module beside it.
  // The system's loader wants '\\' in a path.
  std::wstring wide = platform::win32::Widen(path);
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  HMODULE module = ::LoadLibraryW(wide.c_str());
  if (!module) {
    DWORD err = ::GetLastError();
    *error = "cannot load the task library " + path + ": " + platform::win32::ErrorText(err);
    return nullptr;
  }
  std::unique_ptr<TaskLibrary> lib(new TaskLibrary);
  lib->handle_ = module;
  lib->path_ = path;
  bool ok = Resolve(module, 1, "GetDllVersion", &lib->GetDllVersion, error) &&
            Resolve(module, 2, "GetTaskCount", &lib->GetTaskCount, error) &&
            Resolve(module, 3, "GetTaskInfo", &lib->GetTaskInfo, error) &&
            Resolve(module, 4, "DoTask", &lib->DoTask, error) &&
            Resolve(module, 5, "DoOptions", &lib->DoOptions, error) &&
            Resolve(module, 6, "AreThereOptions", &lib->AreThereOptions, error) &&
            Resolve(module, 7, "IncludeThisTask", &lib->IncludeThisTask, error) &&
            Resolve(module, 8, "ReindexClientra", &lib->ReindexClientra, error) &&
            Resolve(module, 9, "RepairJournals", &lib->RepairJournals, error) &&
            Resolve(module, 10, "CompactJournals", &lib->CompactJournals, error);
  if (!ok) {
    *error += " (" + path + ")";
    return nullptr;  // the destructor unloads it
  }
  return lib;
}

TaskLibrary::~TaskLibrary() {
  if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

// cvdbrx.dll beside the program, where the scheduler's installation has it.
std::string DefaultTaskLibraryPath() {
  if (const char* p = std::getenv("CVDBRX_LIBRARY"); p && *p) return p;
  wchar_t buf[MAX_PATH + 1];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH + 1);
  std::string program = n > 0 && n <= MAX_PATH ? platform::win32::Narrow(buf, n) : std::string();
  return platform::DirectoryPart(platform::NormalizeSeparators(program)) + "cvdbrx.dll";
}

}  // namespace tool
