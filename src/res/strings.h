// The task library's string table: the module resources its module state
// carries, so platform::LoadString finds them while an export runs.
#pragma once

#include "platform/framework/resources.h"
#include "res/string_ids.h"

namespace res {

const platform::StringTable& LibraryStrings();

}  // namespace res
