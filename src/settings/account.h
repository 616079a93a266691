// The customer's account identifier, kept scrambled in the suite's account
// record in the common-files directory.
//
// Thread safety: reads the settings afresh on each call, through the
// settings caches (caches.h): the library's one run thread.
#pragma once

#include <cstdint>
#include <string>

// The identifier in plain text; empty when the record, its key or the
// installation's account settings are missing. Not kept.
std::string GetAccountNumber();

// One output character per input character: a position counter starting
// at 0 goes back to 0 once it has passed maximum; each character becomes
// (code - counter - shift) mod 256, then the counter grows by one.
std::string UnscrambleValue(const std::string& text, int32_t maximum, int32_t shift);
// The same with the installation's constants.
std::string UnscrambleValue(const std::string& text);
