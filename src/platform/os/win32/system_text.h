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

// Narrow text to UTF-16 and back. Narrow text on Windows is in the
// system's ANSI code page, as the suite's settings files and the profile
// call's values are, so that what a settings file names is the file the
// system opens. A character the code page cannot hold comes back as '?',
// which no file name holds.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
std::string Narrow(const wchar_t* text, size_t n);
// The same, false when a character has no form in the code page (no
// best-fit stand-in is taken either).
bool NarrowExactly(const std::wstring& text, std::string* out);

// The system's message for a Win32 error code, without the trailing line end.
std::string ErrorText(DWORD err);

// A failed call's Status; sysError() keeps the Win32 code.
Status FromWin32(DWORD err, const std::string& path);

}  // namespace platform::win32
