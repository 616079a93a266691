// A module's string resources: texts by 16-bit id, loaded through the
// current module state so that each module finds its own.
//
// Thread safety: a StringTable is filled before it is shared, then only
// read, from any thread; LoadString reads the calling thread's current module
// state. Ownership: a table belongs to its module; a pointer from Find is good
// while the table lives.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

namespace platform {

// The id that stands for no string wherever an id is accepted.
inline constexpr uint16_t kNoStringId = 0xFFFF;

class StringTable {
 public:
  StringTable() = default;
  StringTable(std::initializer_list<std::pair<uint16_t, const char*>> entries);

  void Add(uint16_t id, std::string text);
  // nullptr for an id the table lacks (and always for kNoStringId).
  const std::string* Find(uint16_t id) const;
  size_t size() const { return texts_.size(); }
  const std::map<uint16_t, std::string>& entries() const { return texts_; }

 private:
  std::map<uint16_t, std::string> texts_;
};

// The text of an id in the current module's table. False, with out
// emptied, when there is no table or no such id.
bool LoadString(uint16_t id, std::string* out);
// The same, giving an empty text for a missing id.
std::string LoadString(uint16_t id);

}  // namespace platform
