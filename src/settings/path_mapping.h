// Directories the suite wrote on Windows ("F:\Corvantis\Common",
// "\\server\share\Corvantis") turned into local paths on a system whose
// names are case-sensitive, through the [Paths] section of cvdbrx.conf:
//
//   [Paths]
//   F:\=/srv/office/
//   \\server\share=/srv/share/
//
// The longest matching prefix wins; prefixes compare without letter case
// and with either slash. The rest of the path becomes '/'-separated, each
// component found on disk without regard to case.
//
// Thread safety: pure functions, callable from any thread; the lister is
// the caller's.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace settings {

struct PathMapping {
  std::string prefix;  // as written: "F:\", "\\server\share"
  std::string target;  // an absolute local directory
};

struct PathMappings {
  std::vector<PathMapping> entries;
  // Entries that cannot be used, in words ("[Paths] C=/x: ..."); they map
  // nothing.
  std::vector<std::string> problems;
};

// The [Paths] section of a cvdbrx.conf text (section name in any case;
// "key=value" lines, blanks around both and ';' comments ignored).
PathMappings ParsePathMappings(const std::string& confText);

// A value written on Windows: a drive letter ("F:"), a leading backslash
// ("\\server\share", "\Corvantis") or any backslash. Such a value is no
// local path on a POSIX system.
bool IsWindowsStylePath(const std::string& value);

// The names in one local directory; false when it cannot be listed (it is
// missing, or not a directory).
using ListNames = std::function<bool(const std::string& dir, std::vector<std::string>* names)>;

struct MappedPath {
  std::string path;   // the local path (no trailing '/'), or the value unchanged
  bool mapped = false;
  std::string prefix;  // the mapping that applied
  std::string error;  // why the value gives no local path; path is then empty
};

// The local path of a directory setting ("[UninstallInfo] CommonFiles", named
// in errors). A value that is not Windows-style comes back as it is. A
// Windows-style one needs a mapping and may not leave its target through
// "..". A remaining component with no exact match on disk takes the one
// name that matches without case; when several do (names that differ only
// in case) the path is refused as ambiguous rather than one picked; from the
// first component that does not exist on, the rest is kept as written.
MappedPath MapSettingPath(const PathMappings& mappings, const std::string& setting, const std::string& value,
                          const ListNames& list);

// Whether settings go through the mapping on this system: on a POSIX one.
// Windows opens what the suite wrote as it is, and ignores [Paths].
bool PathMappingApplies();

// A lister over the default Env, for MapSettingPath.
ListNames NamesOnDisk();

}  // namespace settings
