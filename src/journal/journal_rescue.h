// The rescue copy that keeps a journal's content safe while a repair or a
// compaction rewrites it. The journal is truncated only after its whole
// content is durable in the copy beside it; the copy goes only once the
// rewritten journal is durable. A copy found later (a cancelled write-back,
// a crash) is put back by the next load of the journal.
#pragma once

#include <cstdint>
#include <string>

#include "platform/framework/file.h"

namespace journal {

// "<journal>.rescue": discovery lists only names ending in ".jn1".
std::string RescuePath(const std::string& journalPath);
bool HasRescueCopy(const std::string& journalPath);

// What tells one saved copy from another.
struct RescueStamp {
  uint64_t length = 0;
  uint64_t checksum = 0;
};

// Stores content durably as the journal's rescue copy. Raises
// FileException when it cannot, so the journal is never truncated unsaved.
RescueStamp SaveRescueCopy(const std::string& journalPath, const std::string& content);

// Removes the copy and makes the removal durable. Raises FileException.
void RemoveRescueCopy(const std::string& journalPath);
// The same, but only while the copy is still the one saved with stamp: a
// copy that another workstation's rewrite saved since stays for its restore.
void RemoveOwnRescueCopy(const std::string& journalPath, const RescueStamp& stamp);

enum class RescueOutcome {
  kNone,      // no copy: the journal is as it was
  kRestored,  // the copy's content is back, followed by later appends
  kKept,      // a copy exists but cannot be read as one; left alone
};

// With the journal held open exclusively (read and write) through `file`,
// puts a pending rescue copy back: the rescued counter (or the journal's,
// when higher) and entries, then whatever was appended to the truncated
// journal since. Raises FileException; the copy then stays for a next try.
RescueOutcome RestoreRescueCopy(const std::string& journalPath, platform::BinaryFile& file);

// The content a restore writes, from the rescued bytes and the journal's
// current bytes.
std::string MergeRescued(const std::string& rescued, const std::string& current);

// Every byte of the held file.
std::string ReadWholeHeldFile(platform::BinaryFile& file);

}  // namespace journal
