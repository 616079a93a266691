// Length-prefixed strings from the system's allocator (oleaut32), so that a
// host frees what the library hands it with the system's SysFreeString.
#include <windows.h>
#include <oleauto.h>

#include "platform/os/bstr.h"

namespace platform {

static_assert(sizeof(char16_t) == sizeof(OLECHAR), "BSTR characters are UTF-16 units");

BSTR SysAllocStringLen(const char16_t* chars, uint32_t length) {
  // The byte length must fit the 32-bit prefix.
  if (length > (UINT32_MAX - 2 * sizeof(uint32_t)) / sizeof(char16_t)) return nullptr;
  return reinterpret_cast<BSTR>(::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(chars), length));
}

BSTR SysAllocString(const char16_t* chars) {
  if (!chars) return nullptr;
  return reinterpret_cast<BSTR>(::SysAllocString(reinterpret_cast<const OLECHAR*>(chars)));
}

void SysFreeString(BSTR s) { ::SysFreeString(reinterpret_cast<::BSTR>(s)); }

uint32_t SysStringLen(BSTR s) { return ::SysStringLen(reinterpret_cast<::BSTR>(s)); }

}  // namespace platform
