// Helpers the Windows implementation of the platform layer shares: names
// cross the system boundary as UTF-16, and system error codes become the
// layer's Status kinds.
#pragma once

#include <windows.h>
// The layer's own names that the system's headers define as macros.
#undef CreateDirectory
#undef RemoveDirectory
#undef LoadLibrary
#undef GetPrivateProfileString

#include <string>

#include "platform/os/env.h"

namespace platform::win32 {

// UTF-8 to UTF-16 and back; names are UTF-8 above this layer on every system.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
std::string Narrow(const wchar_t* text, size_t n);

// The system's message for a Win32 error code, without the trailing line end.
std::string ErrorText(DWORD err);

// A failed call's Status; sysError() keeps the Win32 code.
Status FromWin32(DWORD err, const std::string& path);

}  // namespace platform::win32
