// The archive of what the tune-up removes from a table: every repeat it
// deletes and every deleted record its pack drops, written and synced before
// the table changes. Each run that removes records from a table writes one
// archive table of it: an ordinary xBase table with the table's fields and
// the extra fields below, encrypted with the table's key when the table is,
// with the table's mode and owner, in the folder "CVLOG-Archive" beside the
// table. That name holds the suite's log marker, so neither the tune-up's
// scan nor anything that skips log files treats it as a client table, and
// it matches none of the temporary-file patterns.
//
// An archive file is written as "<TABLE>.<YYYYMMDD-HHMMSS>.pending.dbf" and
// renamed to "<TABLE>.<YYYYMMDD-HHMMSS>.dbf" once the table's pack has
// committed. A pending file's entries cover the records they copy: a later
// run that removes the same record (same number, same bytes, the table no
// shorter than it was) does not archive it again, so a record archived by a
// run stopped before its table changed is archived once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/xbase.h"

namespace database {

inline constexpr const char* kArchiveDirectoryName = "CVLOG-Archive";
inline constexpr int kDefaultArchiveKeepDays = 90;

// The extra fields of an archive table, after the table's own.
inline constexpr const char* kArchiveRecNoField = "ARC_RECNO";    // N(10): the record's number in the table
inline constexpr const char* kArchiveReasonField = "ARC_REASON";  // C(1): R a repeat, D deleted before the run
inline constexpr const char* kArchiveTagField = "ARC_TAG";        // C(10): the unique tag a repeat repeats a key of
inline constexpr const char* kArchiveKeyField = "ARC_KEY";        // C(100): that key (cut past 100)
inline constexpr const char* kArchiveTimeField = "ARC_TIME";      // C(20): the run's time, UTC, ISO 8601
inline constexpr const char* kArchiveCountField = "ARC_COUNT";    // N(10): the table's record count then
inline constexpr const char* kArchiveStateField = "ARC_STATE";    // C(1): blank archived, R restored
inline constexpr char kReasonRepeat = 'R';
inline constexpr char kReasonDeleted = 'D';
inline constexpr char kStateRestored = 'R';

// What a run does with the archive: whether it writes one, for how long
// files are kept, and the run's time (seconds since 1970, UTC).
struct ArchiveSettings {
  bool enabled = false;
  int keepDays = kDefaultArchiveKeepDays;
  int64_t runTime = 0;
};

// The settings from the [Archive] KeepDays text of cvdbrx.conf: empty or not
// a whole number of days gives the default, 0 turns the archive off.
ArchiveSettings ArchiveSettingsFrom(const std::string& keepDaysText, int64_t runTime);

// The archive folder beside a table.
std::string ArchiveDirectoryOf(const std::string& tablePath);

// One archive file's name taken apart.
struct ArchiveFileName {
  std::string table;     // the table's name without ".dbf", as the file has it
  std::string stamp;     // YYYYMMDD-HHMMSS, with "-N" when two runs shared a second
  int64_t runTime = 0;   // the stamp's time
  bool pending = false;  // the table had not changed yet when it was last written
};
bool ParseArchiveFileName(const std::string& name, ArchiveFileName* out);

// The archive files of `archiveDir` (all tables when `table` is empty, else
// those of the table of that name, letter case ignored), oldest first; with
// counts, each file's size and the records its header counts.
struct ArchiveFile {
  std::string path;
  ArchiveFileName name;
  uint64_t bytes = 0;
  uint32_t records = 0;  // the header's count
};
std::vector<ArchiveFile> ListArchiveFiles(const std::string& archiveDir, const std::string& table = "",
                                          bool counts = false);

// Removes the archive files older than keepDays (0: none); the number removed.
int ExpireArchives(const std::string& archiveDir, int keepDays, int64_t now);

// What the archive beside a data directory holds.
struct ArchiveSummary {
  uint32_t files = 0;
  uint32_t pendingFiles = 0;
  uint64_t records = 0;
  uint64_t bytes = 0;
};
ArchiveSummary SummarizeArchive(const std::string& archiveDir);

// The archive of one table for one run. The records told are written when
// the change is announced: a new file in one write, or appended to this
// run's file of an earlier phase.
class TableArchive {
 public:
  // table: the open table about to lose records.
  TableArchive(TABLE4* table, const ArchiveSettings& settings);
  ~TableArchive();
  TableArchive(const TableArchive&) = delete;
  TableArchive& operator=(const TableArchive&) = delete;

  bool enabled() const { return settings_.enabled; }
  // The hook for relate4deleteRepeatsHooked (tag: the unique tag scanned) or
  // d4packHooked (tag null). Valid while this object is.
  const REMOVE4HOOK* Hook(const char* tag);
  // Records written so far, and covered by an earlier file instead.
  uint32_t written() const { return written_; }
  uint32_t covered() const { return covered_; }
  // Drops what was told but not followed by a change.
  int Close();

 private:
  static int OnRecord(void* arg, long recNo, const char* record, unsigned length, const char* key, unsigned keyLength);
  static int OnBeforeChange(void* arg);
  int Record(uint32_t recno, const char* record, unsigned length, const char* key, unsigned keyLength);
  void Start();          // the layout, and what earlier pending files cover
  int WriteBuffered();   // into this run's file, durable

  struct State;
  TABLE4* table_;
  ArchiveSettings settings_;
  std::string tag_;
  REMOVE4HOOK hook_{};
  std::unique_ptr<State> state_;
  uint32_t written_ = 0, covered_ = 0;
};

// d4pack and relate4deleteRepeats with the archive written first when the
// settings turn it on (else exactly those calls). After a pack that
// committed, the table's pending archive files are finished.
int ArchivedPack(TABLE4* table, const ArchiveSettings& settings);
int ArchivedRepeatDeletion(RELATE4* relation, TABLE4* table, const char* tag, long* deleted,
                           const ArchiveSettings& settings);

// At the start of a run: the archive files beside the tables of `dir` older
// than the settings keep are removed.
void ExpireArchivesOf(const std::string& dir, const ArchiveSettings& settings);

// After a table's pack has committed: its pending archive files are its
// removed records now, renamed to their final names. 0, or the code of a
// rename that failed (the file stays pending, which keeps its records).
int32_t FinishArchives(const std::string& tablePath);

// Puts archived records back into their table (`options` as the engine
// opens it: the key, exclusive). Each record named (its number in the
// archive file) is appended to the table unless it is restored already,
// its file is pending (the record never left the table), or it would repeat
// a key of a unique tag of the table's production index (or of a record
// restored before it); the index is then rebuilt from its own tags and the
// records are marked restored in the archive.
struct RestoreOutcome {
  uint32_t archiveRecord = 0;
  uint32_t tableRecord = 0;  // its number in the table; 0 when refused
  std::string refused;       // why not, in words; empty when restored
};
int32_t RestoreArchived(ENGINE4* context, const std::string& tablePath, const std::string& archivePath,
                        const std::vector<uint32_t>& records, std::vector<RestoreOutcome>* outcomes);

}  // namespace database
