// Module file names from the system's module-file-name call.
#include <filesystem>

#include "platform/os/module.h"
#include "platform/os/module_override.h"
#include "platform/os/path.h"
#include "platform/os/win32/system_text.h"

namespace platform {
namespace {

// The full name of a loaded module, however long.
std::string ModuleFileName(HMODULE module) {
  // The call returns the buffer's size when it had to cut the name, so a result below that size
  // means a whole name. Otherwise the buffer doubles, 260, 520 and on to 33280, and a name still
  // cut there gives an empty string.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(module, buf.data(), DWORD(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) return win32::Narrow(buf.data(), n);
    if (buf.size() >= 32768) return std::string();
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::string HostProgramPath() { return UnderInstallDirOverride(ModuleFileName(nullptr)); }

std::string ModulePathOf(const void* address) {
  HMODULE module = nullptr;
  // The address may lie anywhere inside the module. The second flag leaves the module's reference
  // count alone, so there is no handle to free here.
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
    return std::string();
  return UnderInstallDirOverride(ModuleFileName(module));
}

void SetInstallDirOverride(const std::string& dir) {
  std::string value;
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(win32::Widen(NormalizeSeparators(dir)), ec);
    // If no absolute path can be formed, the text is kept as given. "C:\Suite\" ends as
    // "C:\Suite", while "C:\" stays whole. An empty dir skips all this and stores an empty
    // override.
    value = ec ? dir : win32::Narrow(abs.lexically_normal().wstring());
    // A drive's root keeps its separator.
    while (value.size() > 1 && IsPathSeparator(value.back()) && !(value.size() == 3 && value[1] == ':'))
      value.pop_back();
  }
  StoreInstallDirOverride(std::move(value));
}

}  // namespace platform
