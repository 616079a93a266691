// The installed edition and the suite's main settings file, both named by
// the product file beside the host program.
//
// Thread safety: the answers are kept in the settings caches (caches.h):
// the library's one run thread.
#pragma once

#include <string>

// Editions of the suite; 0 when the product file names none of them.
enum Edition : int { kEditionUnknown = 0, kEditionCorvantis = 1, kEditionQuessa = 2, kEditionTandry = 3 };

// The main settings file name exactly as the product file stores it, or
// empty. Kept for the process once non-empty.
std::string GetMainIniFileName();

// The edition code 0 to 3. Kept for the process once non-zero.
int GetEdition();
