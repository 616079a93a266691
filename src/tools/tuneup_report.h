// How `run`, `demo` and the journal commands report a tune-up: the log
// entry, each table's outcome, each journal before and after, the common
// files, and the elapsed time; as text or as one JSON object.
#pragma once

#include <string>

#include "tools/command.h"
#include "tools/tuneup_host.h"

namespace tool {

// The outcome words of tables and journals, the same in every command's
// text and JSON: "changed", "unchanged", "held" (by another program after
// every wait), "failed", "left alone" (a journal left as it was), "not
// treated" (the library told nothing of it), "log table", "not in
// catalogue". Each but the last two of the failing ones comes with its why.
struct ItemOutcome {
  std::string outcome;  // empty: done, changed or unchanged as the caller sees
  std::string why;
};
// What the library told of a table (code and the engine's message), with
// the waits for it; log tables and uncatalogued ones by their names.
ItemOutcome TableResultOutcome(const std::string& path, const RunActivity& activity);
// A journal's, from what the library told of it.
ItemOutcome JournalResultOutcome(const std::string& path, const RunActivity& activity);
// Whether an outcome leaves the command's work undone (exit 5).
bool LeavesWorkUndone(const std::string& outcome);

std::string OutcomeText(const RunOutcome& outcome);
// For a scheduler's mail: only the tables and journals that failed or were
// left undone, the rescue copies pending, and the result line.
std::string QuietOutcomeText(const RunOutcome& outcome);
Json OutcomeJson(const RunOutcome& outcome);
// The program's exit code for a run (see ExitCodeTexts).
int OutcomeExitCode(const RunOutcome& outcome);

std::string JournalRunText(const JournalRunOutcome& outcome);
Json JournalRunJson(const std::string& command, const JournalRunOutcome& outcome);

}  // namespace tool
