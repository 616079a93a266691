// The installation settings the journal work reads: where journals are
// looked for, and where a '.'-relative journal path lies.
//
// Thread safety: as the settings readers they use (settings/install_dirs.h):
// the library's one run thread.
#pragma once

#include <string>

namespace journal {

// The current-year directory; empty when the installation names none.
std::string JournalRoot();
// A journal path as the data depot places it.
std::string PlaceJournalPath(const std::string& path);

}  // namespace journal
