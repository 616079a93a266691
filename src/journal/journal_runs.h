// The journal runs over an installation: repair of every journal (with
// progress shown) and compaction of every large journal.
//
// Thread safety: a run uses the library's settings readers and the current
// Env and clock, so it runs on one thread, one run at a time. Ownership: the
// progress sink is the caller's and must outlive the call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class JournalFile;

namespace journal {

// A journal file larger than this is compacted by the runs.
inline constexpr uint64_t kCompactionThreshold = 204800;

// What the repair run shows; the task's progress window, or a test's.
class RunProgress {
 public:
  virtual ~RunProgress() = default;
  virtual void SetText(const std::string& text) = 0;
  virtual void SetProgress(int32_t position, int32_t range) = 0;
};

// Repairs every journal under root, then compacts those still larger than
// the threshold. progress may be null. Returns what the operator should
// hear of (journals left as they were, rescue copies moved aside, journals
// not maintained), one line each.
std::vector<std::string> RepairJournalsUnder(const std::string& root, RunProgress* progress);
// Compacts every journal under root larger than the threshold; returns the
// same kind of lines.
std::vector<std::string> CompactJournalsUnder(const std::string& root);

// Both runs tell each journal's outcome through the platform's activity
// notes (done, held, left alone with the notice that says why), as its last
// load, repair or compaction left it; the discovery tells those it leaves
// out.
void NoteJournalOutcome(const std::string& path, const JournalFile& journal);

}  // namespace journal
