// Run-time library loading: the platform's LoadLibrary, GetProcAddress and
// FreeLibrary. A library the suite names by its Windows file name
// ("CVINETR.DLL") is found under this platform's name for it
// ("libcvinetr.so"), in the task library's directory first and then by the
// platform's normal search.
//
// Thread safety: any thread; LastLibraryError is the calling thread's own.
// Ownership: each successful LoadLibrary is ended by one FreeLibrary; an
// address from GetProcAddress is good until then.
#pragma once

#include <string>

namespace platform {

using LibraryHandle = void*;  // nullptr: none

// "NAME.DLL" without a directory becomes "libname.so"; anything else is
// returned as it is.
std::string PlatformLibraryFileName(const std::string& name);

// nullptr when the library cannot be found or loaded; LastLibraryError()
// then says why.
LibraryHandle LoadLibrary(const std::string& name);
void* GetProcAddress(LibraryHandle library, const char* symbol);
bool FreeLibrary(LibraryHandle library);
std::string LastLibraryError();

}  // namespace platform
