// The rescue copy that keeps a journal's content safe while a repair or a
// compaction rewrites it. Before the journal is truncated, its whole content
// is made durable in "<journal>.rescue" beside it, together with what the
// rewrite will write; the write-back marks the copy before it writes, and
// removes it once the rewritten journal is durable. A copy found later (a
// cancelled or failed write-back, a crash) lets the next load tell a
// finished rewrite from an interrupted one: a finished one is kept, an
// interrupted one is undone, and what others appended meanwhile is kept.
//
// Thread safety: a journal's copy is made, read and removed by the thread
// that holds the journal exclusively (journal_file.h); the name functions
// are pure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "journal/journal_rescue_format.h"
#include "platform/framework/file.h"

namespace journal {

// "<journal>.rescue": discovery lists only names ending in ".jn1".
std::string RescuePath(const std::string& journalPath);
// Whether a file name beside a journal named journalName is a temporary of
// its rescue copy (a crash while the copy was written leaves one).
bool IsRescueTempName(const std::string& journalName, const std::string& name);
// The journal name whose rescue temporary `name` is, or "" when it is none.
std::string JournalOfRescueTemp(const std::string& name);

// What tells one saved copy from another: its payload's length and checksum.
struct RescueStamp {
  uint64_t length = 0;
  uint64_t checksum = 0;
};

// What a rewrite will do to the journal.
struct RewritePlan {
  uint64_t truncatedLength = 0;  // 0, or 4: the counter below stays
  uint32_t truncatedCounter = 0;
  std::string rewrite;  // what the write-back appends at truncatedLength
  bool hasFinalCounter = false;
  uint32_t finalCounter = 0;  // written at offset 0 after the rewrite
};

// Saves the held journal's bytes and the plan durably as the journal's
// rescue copy: streamed from `held` into a new temporary beside the journal
// (created exclusively, under a name of its own), which takes the journal's
// access and is then renamed into place. Raises FileException, after
// removing the temporary, so the journal is never truncated unsaved.
RescueStamp SaveRescueCopy(const std::string& journalPath, platform::BinaryFile& held, const RewritePlan& plan);

// Marks the copy saved with stamp: the write-back writes now. False, with
// nothing changed, when the copy is not that one any more (another
// workstation's rewrite saved its own meanwhile). Raises FileException.
bool MarkRescueWriting(const std::string& journalPath, const RescueStamp& stamp);

// Removes the copy and makes the removal durable. Raises FileException.
void RemoveRescueCopy(const std::string& journalPath);
// The same, but only while the copy is still the one saved with stamp.
void RemoveOwnRescueCopy(const std::string& journalPath, const RescueStamp& stamp);

enum class RescueOutcome {
  kNone,        // no copy
  kRestored,    // the copy was acted on and removed
  kMovedAside,  // the copy could not be read as one: moved aside, bytes kept
  kKept,        // the same, but it could not be moved: left where it is
};

// With the journal held open exclusively (read and write) through `file`,
// acts on a pending rescue copy as PlanRestore says. A copy that cannot be
// read as one is renamed to a name of its own beside it (*aside), so its
// bytes stay for support and the journal is no longer held back by it.
// Raises FileException; the copy then stays for a next try.
RescueOutcome RestoreRescueCopy(const std::string& journalPath, platform::BinaryFile& file, std::string* aside);

// Removes the named rescue temporaries beside the journal. Only while the
// journal is held: no one else writes a copy of it then. Failures are left
// for the next run.
void RemoveStaleRescueTemps(const std::string& journalPath, const std::vector<std::string>& names);

// Every byte of the held file.
std::string ReadWholeHeldFile(platform::BinaryFile& file);

}  // namespace journal
