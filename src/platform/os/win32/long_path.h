// Paths handed to the system's file calls. A path of kShortPathLimit
// characters or more is given in the system's long-path form (\\?\C:\...,
// \\?\UNC\server\share\...), which the calls take up to 32,767 characters
// without the long-path opt-in; a shorter one goes as it is. So every file
// the layer makes beside a table (pack and index temporaries, rescue copies,
// spill files), whose names are longer than the table's, works wherever the
// table's own path works.
#pragma once

#include <string>

namespace platform::win32 {

// MAX_PATH less the 12 characters of an 8.3 name, the most a directory's
// path may have in the short form.
inline constexpr size_t kShortPathLimit = 248;

// The form of `full`, a full path with '\' separators (as the system's
// full-path call gives it), that the file calls take: itself when short, a
// device path (\\?\, \\.\) or not a full path at all; else its long form.
std::wstring LongPathForm(const std::wstring& full);

// A path of this layer ('/' or '\' separators, full or relative to the
// current directory) as the file calls take it: made full when it is long
// or relative, then in its long form when that is long.
std::wstring FileCallPath(const std::wstring& path);

}  // namespace platform::win32
