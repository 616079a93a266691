// The journal loader over any bytes: entries and skipped stretches, never a
// crash or a read past the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "journal/journal_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  JournalEntryList entries;
  std::vector<journal::SkippedStretch> skipped;
  journal::ScanEntries(bytes, &entries, &skipped);
  // Every stretch lies inside the input.
  for (const journal::SkippedStretch& s : skipped) {
    if (s.offset + s.length > size) __builtin_trap();
  }
  return 0;
}
