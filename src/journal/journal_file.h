// One journal in memory: its entries, held open exclusively from a
// successful Load until Close, and the writer that appends to journals.
//
// Thread safety: a JournalFile is used by one thread at a time. Appends
// (AppendEntries) may come from any thread: journalLock serialises them in
// the process, the exclusive open between processes. Ownership: the object
// owns its entries and the file it holds, closed with it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal_entry.h"
#include "journal/journal_format.h"
#include "journal/journal_rescue.h"
#include "journal/journal_rules.h"
#include "platform/framework/file.h"

class JournalFile {
 public:
  JournalFile() = default;
  // Loads path at once; a journal that cannot be read is empty and closed.
  explicit JournalFile(const std::string& path);
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  // Reads every valid entry and keeps the file open exclusively. A pending
  // rescue copy of the journal is put back first.
  void Load(const std::string& path);
  // The counter through the held file; 0 when closed, short or counter-less.
  uint32_t ReadUpdateCount();
  // Closes the held file and makes the journal read-only again.
  void Close();

  // Merges records that appear under two keys of one row and compacts the
  // result, in one rewrite.
  void Repair();
  // Drops superseded entries and rewrites the journal with the survivors.
  void Compact();

  // Appends every entry of list to the end of the file at path (created when
  // missing), then raises the counter when countUpdate is set; asks the user
  // to retry when the file cannot be written. list is emptied either way.
  static void AppendEntries(JournalEntryList& list, const std::string& path, bool countUpdate);

  // Stretches the last Load passed over.
  const std::vector<journal::SkippedStretch>& skipped() const { return skipped_; }
  // What the operator should hear of: a rewrite left undone, a rescue copy
  // moved aside, a journal too large to load or held. One line each.
  const std::vector<std::string>& notices() const { return notices_; }
  // Why the journal was left as it was (the notice that said so); empty
  // when nothing was left undone.
  const std::string& leftAlone() const { return leftAlone_; }
  // The last Load found the journal held by another program after every wait.
  bool held() const { return held_; }

  JournalEntryList entries;
  std::string path;
  bool isOpen = false;
  std::unique_ptr<platform::BinaryFile> file;

 private:
  // A rewrite replaces the file with entries; only a journal read to its
  // end, with no rescue copy left unrestored, may be rewritten.
  bool CanRewrite() const { return isOpen && file && complete_; }
  // Replaces the journal with `entries`: the rescue copy saved with what
  // the write-back will write, the held file truncated to `counter` (none:
  // to nothing), the entries written back and finalCounter set, the journal
  // loaded again. A copy that cannot be saved leaves the journal as it is,
  // with a notice.
  void Rewrite(std::optional<uint32_t> counter, uint32_t finalCounter);

  std::string requested_;  // the path of the last Load, opened or not
  std::string opened_;     // the path the held file was opened on
  bool complete_ = false;
  // The last Load's open failed for a reason no wait changes (anything but
  // a hold): its notice is given, and nothing tries the journal again.
  bool unopenable_ = false;
  bool held_ = false;
  std::vector<journal::SkippedStretch> skipped_;
  std::vector<std::string> notices_;
  std::string leftAlone_;
  // A notice that the journal was left as it was.
  void LeaveAlone(std::string notice);
};

namespace journal {

// A rewrite's write-back: the journal whose rescue copy holds its content
// and the plan, the copy's stamp, and the path messages show.
struct RewriteTarget {
  std::string journalPath;
  std::string shownPath;
  const RewritePlan* plan;
  RescueStamp rescue;
};

// The writer behind AppendEntries. For a rewrite it writes the plan's bytes
// at the truncated length and then the final counter, having marked the
// copy first; the copy is removed once all is durable, before the file is
// let go. If the journal no longer has its truncated length (another
// workstation appended meanwhile) or the copy is no longer this rewrite's,
// nothing is written: the older rewritten entries must not follow newer
// ones, and the next load puts the copy back before them. Returns why
// nothing was written, empty when the entries were.
std::string AppendEntriesTo(JournalEntryList& list, const std::string& path, bool countUpdate,
                            const RewriteTarget* rewrite);

// Adds the lines of `more` that *notices does not hold yet, in order.
void AddNotices(std::vector<std::string>* notices, const std::vector<std::string>& more);

// The text the writer shows when a journal cannot be written.
std::string AppendFailureText(const std::string& path, int errorCode);

}  // namespace journal
