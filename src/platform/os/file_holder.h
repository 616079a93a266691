// Who holds a file that a wait is for: the program behind another
// process's lock or open of it, where the system can tell. On Linux the
// kernel's lock table (/proc/locks: flock and POSIX record locks name their
// process; open-file-description locks and plain opens name none); on
// Windows the Restart Manager's list of the processes that have it open.
// Read directly, not through the Env: these are the system's tables, not
// files of the installation.
//
// Thread safety: any thread. Nothing is cached.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// "NAME (pid N)" of a process other than this one that holds path, or ""
// when the system cannot tell (none found, no such table, no right to it).
std::string FileHolder(const std::string& path);

// A wait's reason with its holder named: "another program" becomes the
// holder, or "; held by HOLDER" follows a reason that does not say
// it; unchanged when FileHolder tells nothing.
std::string ReasonWithHolder(std::string_view reason, const std::string& path);

}  // namespace platform
