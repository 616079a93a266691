// Reading Windows-style settings files ([section] headers, key=value
// lines) with the semantics of the system's profile-string call: section
// and key names match without regard to case, blanks around names and
// values are dropped, one pair of enclosing quotes is dropped, the first
// matching section and the first matching key in it win, and a missing
// file, section or key gives the default. There is no comment syntax: keys
// are matched on the text before '=', so ";Key=x" is the key ";Key".
// Never writes.
//
// Thread safety: any thread; every call reads the file afresh through the
// default Env. Ownership: the caller's buffer is written, never kept.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Copies the value (or the default, its trailing blanks dropped) into
// buffer, cut to size - 1 characters and NUL-terminated; returns the
// number of characters copied. A size of 0 copies nothing. A file name
// without a directory is looked up in ProfileDirectory(). Files are read
// through the default Env; CRLF and LF line ends both read. A file that
// begins with the UTF-16 little-endian byte-order mark is read as UTF-16,
// in the ANSI code page ('?' for what it lacks). The value ends at its first
// NUL, as the system's C string does.
uint32_t GetPrivateProfileString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue, char* buffer, uint32_t size,
                                 const std::string& file);

// The same into a string, as read through a buffer of bufferSize
// characters (so at most bufferSize - 1 are kept).
std::string ReadProfileString(const std::string& file, const std::string& section,
                              const std::string& key, const std::string& defaultValue,
                              uint32_t bufferSize);

// The same rules over the text of a settings file already read whole (its
// bytes as on disk), on every system.
uint32_t GetProfileStringFromText(const std::string& text, const std::string& section, const std::string& key,
                                  const std::string& defaultValue, char* buffer, uint32_t size);
std::string ReadProfileStringFromText(const std::string& text, const std::string& section, const std::string& key,
                                      const std::string& defaultValue, uint32_t bufferSize);

// Where bare settings-file names are looked up: the directory named by the
// environment variable CVDBRX_WINDOWS_DIR, or none (such a file is then
// missing).
std::string ProfileDirectory();

}  // namespace platform
