// The identity fields of a client record: the key field list of the client
// database catalogue, which says which row a record is.
#pragma once

#include <array>

namespace journal {

inline constexpr std::array<const char*, 7> kKeyFieldList = {
    "FILENAME", "FORMID", "STSRELNUM", "DISBNUM", "STATECODE", "RECTYPE", "REJECTCODE",
};

}  // namespace journal
