// The built-in table catalogue: which index tags each client table's
// compound index carries, and the identity fields of a client record.
// Constant data; nothing reads it from a file or changes it at run time.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/xbase.h"

namespace database {

// Result of looking up a table the catalogue does not know.
inline constexpr int32_t kUncatalogued = -310;

// The fields that say which row a record is, in the order journal repair
// tries them.
inline constexpr std::array<const char*, 7> kKeyFieldList = {
    "FILENAME", "FORMID", "STSRELNUM", "DISBNUM", "STATECODE", "RECTYPE", "REJECTCODE",
};

// One catalogue entry: a tag list ended by an all-zero TAG4DESC, and whether
// the index is the table's production index (named by the engine) or is
// created under an explicit file name.
struct TableTags {
  const TAG4DESC* tags = nullptr;
  bool production = false;
};

// Looks the table up by the base name of its path (either separator,
// letter case ignored). Returns 0 and fills *entry, or kUncatalogued.
int32_t GetTableTags(const std::string& tablePath, TableTags* entry);

// Which rule of the catalogue names a table; for tests and the sample
// installation, which build one table per rule.
enum class CatalogueRule {
  kNamed,        // one of the named tables
  kThreeChar,    // base name of 3 characters
  kUList,        // 4 or 6 characters ending in "U"
  kFList,        // 4 or 6 characters ending in "F"
  kCopyList,     // next-to-last "0", last not "0"
  kFiveChar,     // other 5-character names
  kUncatalogued,
};
CatalogueRule ClassifyTable(const std::string& tablePath);

// The named tables, in the order the lookup tries them.
inline constexpr std::array<const char*, 14> kNamedTables = {
    "ALL",      "EFMASTER", "EFMAIN",   "EFPAYMNT", "EFFBAR", "BPMAIN", "EFCURSTS",
    "EFREJECT", "BPREJECT", "EFSTATUS", "BPSTATUS", "BPAUTH", "VIEWS",  "COLUMNS",
};

// Number of tags in a list (up to its all-zero end).
int TagCount(const TAG4DESC* tags);

}  // namespace database
