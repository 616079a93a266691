/*
 * Keeps texts by id and looks them up in the table of the calling thread's current module state,
 * so the same id can give different texts in different modules.
 */
#include "platform/framework/resources.h"

#include "platform/framework/app.h"

namespace platform {

StringTable::StringTable(std::initializer_list<std::pair<uint16_t, const char*>> entries) {
  // A repeated id keeps its last text, since Add overwrites.
  for (const auto& e : entries) Add(e.first, e.second);
}

void StringTable::Add(uint16_t id, std::string text) {
  if (id == kNoStringId) return;
  texts_[id] = std::move(text);
}

const std::string* StringTable::Find(uint16_t id) const {
  auto it = texts_.find(id);
  return it == texts_.end() ? nullptr : &it->second;
}

bool LoadString(uint16_t id, std::string* out) {
  // Emptied first, so every failing return leaves no stale text behind.
  out->clear();
  const ModuleState* state = CurrentModuleState();
  if (!state || !state->strings) return false;
  const std::string* text = state->strings->Find(id);
  if (!text) return false;
  *out = *text;
  return true;
}

std::string LoadString(uint16_t id) {
  std::string text;
  LoadString(id, &text);
  return text;
}

}  // namespace platform
