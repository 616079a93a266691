// How `run` and `demo` print one tune-up: the log entry, then what changed
// table by table and journal by journal, as text or as one JSON object.
#pragma once

#include <string>

#include "tools/tuneup_host.h"

namespace tool {

std::string OutcomeText(const RunOutcome& outcome);
std::string OutcomeJson(const RunOutcome& outcome);

}  // namespace tool
