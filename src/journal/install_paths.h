// The installation settings the journal work reads: where journals are
// looked for, and where a '.'-relative journal path lies.
#pragma once

#include <string>

namespace journal {

// The current-year directory; empty when the installation names none.
std::string JournalRoot();
// A journal path as the data depot places it.
std::string PlaceJournalPath(const std::string& path);

}  // namespace journal
