// Length-prefixed UTF-16 strings as the host takes them: a 32-bit byte
// length stored just before the characters, NUL-terminated. One side
// allocates, the other frees, so both must use this allocator.
//
// Thread safety: every function may be called from any thread. Ownership: a
// BSTR belongs to whoever it was handed to, who frees it with SysFreeString,
// whichever module allocated it.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using BSTR = char16_t*;

BSTR SysAllocStringLen(const char16_t* chars, uint32_t length);
BSTR SysAllocString(const char16_t* chars);
void SysFreeString(BSTR s);
uint32_t SysStringLen(BSTR s);  // in characters; 0 for nullptr

// The ANSI code page is Windows-1252: narrow texts of the suite convert
// through it.
BSTR AnsiToBstr(const std::string& ansi);
std::u16string AnsiToUtf16(const std::string& ansi);
std::string Utf16ToAnsi(const std::u16string& wide);  // '?' for what 1252 lacks
std::string BstrToAnsi(BSTR s);
std::string AnsiToUtf8(const std::string& ansi);  // for terminals and JSON
// For terminals and JSON; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& wide);
std::string BstrToUtf8(BSTR s);

}  // namespace platform
