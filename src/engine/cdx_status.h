// Outcome of a compound-index (.cdx) call: the engine's one Status
// (engine/status.h). Damaged files give kErrIndex, never a crash.
//
// Thread safety: a Status is a value; any thread.
#pragma once

#include <string>
#include <utility>

#include "engine/status.h"

namespace engine::cdx {

using engine::Status;

inline Status Corrupt(std::string message) { return Status(kErrIndex, std::move(message)); }

}  // namespace engine::cdx
