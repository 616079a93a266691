// One journal in memory: its entries, held open exclusively from a
// successful Load until Close, and the writer that appends to journals.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal_entry.h"
#include "journal/journal_format.h"
#include "journal/journal_rescue.h"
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

  // Merges records that appear under two keys of one row, then compacts.
  void Repair();
  // Drops superseded entries and rewrites the journal with the survivors.
  void Compact();

  // Appends every entry of list to the end of the file at path (created when
  // missing), then raises the counter when countUpdate is set; asks the user
  // to retry when the file cannot be written. list is emptied either way.
  static void AppendEntries(JournalEntryList& list, const std::string& path, bool countUpdate);

  // Stretches the last Load passed over.
  const std::vector<journal::SkippedStretch>& skipped() const { return skipped_; }

  JournalEntryList entries;
  std::string path;
  bool isOpen = false;
  std::unique_ptr<platform::BinaryFile> file;

 private:
  // A rewrite replaces the file with entries; only a journal read to its
  // end, with no rescue copy left unrestored, may be rewritten.
  bool CanRewrite() const { return isOpen && file && complete_; }
  // Saves the journal's bytes in its rescue copy, empties the held file and
  // writes counter, when given, at offset 0.
  void TruncateForRewrite(std::optional<uint32_t> counter);
  // Close, write the entries back (removing the rescue copy once durable),
  // load again.
  void WriteBack(bool countUpdate);

  std::string requested_;  // the path of the last Load, opened or not
  std::string opened_;     // the path the held file was opened on
  uint64_t truncatedLength_ = 0;  // what the last truncation left
  journal::RescueStamp rescue_;   // the copy the last truncation saved
  bool complete_ = false;
  std::vector<journal::SkippedStretch> skipped_;
};

namespace journal {

// A rewrite's write-back: the journal whose rescue copy holds its content,
// and the length its truncation left it.
struct RewriteTarget {
  std::string journalPath;
  uint64_t truncatedLength;
  RescueStamp rescue;
};

// The writer behind AppendEntries. For a rewrite, the copy is removed once
// the appended entries are durable, before the file is let go; and if the
// journal no longer has its truncated length (another workstation appended
// meanwhile), nothing is written: the older rewritten entries must not
// follow newer ones, and the next load puts the copy back before them.
void AppendEntriesTo(JournalEntryList& list, const std::string& path, bool countUpdate, const RewriteTarget* rewrite);

// The text the writer shows when a journal cannot be written.
std::string AppendFailureText(const std::string& path, int errorCode);

}  // namespace journal
