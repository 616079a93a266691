#include "journal/install_paths.h"

#include "settings/install_dirs.h"

namespace journal {

std::string JournalRoot() { return GetCurrYearDir(); }

std::string PlaceJournalPath(const std::string& path) { return ResolveDataDepotPath(path); }

}  // namespace journal
