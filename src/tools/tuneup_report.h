// How `run`, `demo` and the journal commands report a tune-up: the log
// entry, each table's outcome, each journal before and after, the common
// files, and the elapsed time; as text or as one JSON object.
#pragma once

#include <string>

#include "tools/command.h"
#include "tools/tuneup_host.h"

namespace tool {

std::string OutcomeText(const RunOutcome& outcome);
Json OutcomeJson(const RunOutcome& outcome);
// The program's exit code for a run (see ExitCodeTexts).
int OutcomeExitCode(const RunOutcome& outcome);

std::string JournalRunText(const JournalRunOutcome& outcome);
Json JournalRunJson(const std::string& command, const JournalRunOutcome& outcome);

}  // namespace tool
