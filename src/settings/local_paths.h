// The local directory a directory setting of the suite's settings files
// names: a value the suite wrote on Windows goes through the [Paths]
// mapping of cvdbrx.conf (settings/path_mapping.h). On Windows values are
// the system's own paths and the section is not read.
#pragma once

#include <string>

// setting names the entry in errors ("[UninstallInfo] CommonFiles"). An
// empty or local value comes back unchanged. A Windows-style value that no
// mapping turns into a local path, or that leaves its mapping's target,
// raises platform::InvalidArgException with the reason: it is never used as
// a relative file name.
std::string LocalDirectorySetting(const char* setting, const std::string& value);

// The directory settings a scheduled run reads, each through
// LocalDirectorySetting: raises for the first that gives no local path, so
// the run can stop before it changes anything.
void CheckDirectorySettings();
