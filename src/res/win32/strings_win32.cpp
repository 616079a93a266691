// The task library's string table on Windows: the system's string
// resources of the module that holds this code (made from res/strings.cpp at
// build time), read with LoadString.
#include <windows.h>

#include "platform/os/bstr.h"
#include "res/strings.h"

namespace res {
namespace {

HMODULE ThisModule() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

// String resources come in blocks of sixteen; a block's name is its
// number plus one.
BOOL CALLBACK AddBlock(HMODULE module, LPCWSTR, LPWSTR name, LONG_PTR param) {
  if (!IS_INTRESOURCE(name)) return TRUE;
  auto* table = reinterpret_cast<platform::StringTable*>(param);
  UINT first = (UINT(reinterpret_cast<uintptr_t>(name)) - 1) * 16;
  for (UINT id = first; id < first + 16; ++id) {
    const wchar_t* text = nullptr;
    // With no buffer the call gives the resource's own characters.
    int n = ::LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (n > 0 && text) {
      table->Add(uint16_t(id), platform::Utf16ToAnsi(std::u16string(reinterpret_cast<const char16_t*>(text), size_t(n))));
    }
  }
  return TRUE;
}

platform::StringTable Load() {
  platform::StringTable table;
  HMODULE module = ThisModule();
  if (module) ::EnumResourceNamesW(module, MAKEINTRESOURCEW(6) /* RT_STRING */, AddBlock, LONG_PTR(&table));
  return table;
}

}  // namespace

const platform::StringTable& LibraryStrings() {
  static const platform::StringTable table = Load();
  return table;
}

}  // namespace res
