// The treatment of one client table: header repair, index rebuild from the
// catalogue, deletion of records repeating a unique key, and pack. Works in
// the engine context it is given and raises the counters it is given; of
// its own it keeps only the last treatment's failure message.
//
// Not thread-safe: one context is used by one thread at a time, and the
// object only borrows the context and the counters, which must outlive it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "database/table_archive.h"
#include "engine/options.h"
#include "engine/xbase.h"

namespace database {

// How table opens and file removals are retried. Waits go through the
// platform's replaceable clock.
struct RetryPolicy {
  int headerOpenAttempts = 3;  // raw opens of the header repair, no wait between
  int openAttempts = 6;        // table opens that another program may clear
  int removeAttempts = 6;      // removals of an old index
  uint32_t waitMs = 10000;     // after each failed open or removal
};

// The run's counters, owned by the caller.
struct RunCounters {
  int32_t* recordsImpacted;  // records deleted as repeats of a unique key
  int32_t* clientraSize;     // record count of the table of the latest deletion
};

class TableMaintenance {
 public:
  // context may be null: every call then fails with the engine's code for a
  // missing argument and touches no file.
  // With the archive's settings on, every record the treatment removes is
  // archived first (database/table_archive.h).
  TableMaintenance(ENGINE4* context, RunCounters counters, RetryPolicy retry = RetryPolicy(),
                   ArchiveSettings archive = ArchiveSettings());

  // The whole treatment; 0 success, 20 when records were deleted in the
  // second pass, else the failure's code. The context's error code is 0
  // afterwards, and FailureMessage() says what failed.
  int32_t MaintainTable(const std::string& tablePath);
  // After a MaintainTable that failed: the engine's message of the failure
  // (with the path and the system's reason where a file failed), else the
  // code's text. Empty after one that succeeded.
  const std::string& FailureMessage() const { return failure_; }
  // The catalogue's tags for the table, rebuilt; -310 when uncatalogued.
  int32_t ReindexTable(const std::string& tablePath);
  // 0 built; 20 repeats met and deleted (or the build failed on deleted
  // records only); -200 a path not ending in ".dbf"; -310 a build failure;
  // the open's or a failed sort's code.
  int32_t RebuildIndex(const std::string& tablePath, const TAG4DESC* tags, bool production);
  // The table without its production index; null with the code left in the
  // context's error code.
  TABLE4* OpenTable(const std::string& tablePath);
  // False when the file is still there after every attempt.
  bool RemoveFileWithRetry(const std::string& path);
  // Sets the header's record count from the file's length when the header
  // is a table's; 0 when the table may go on to be reindexed. A count that
  // would grow is left when a record it counts is damaged (-280).
  int32_t RepairTableHeader(const std::string& tablePath);
  // Deletes the later records of every run of equal keys in the unique tags
  // of the list; counts them in *deleted. 0, or the code of a failed sort.
  int32_t ScanDuplicates(TABLE4* table, const TAG4DESC* tags, int32_t* deleted);

 private:
  // One pass of the header repair; with mayRaise false a count that would
  // grow is not written and *raise says so.
  int32_t RepairCount(const std::string& tablePath, bool mayRaise, bool* raise);
  int32_t MaintainSteps(const std::string& tablePath);
  // Keeps code's message for FailureMessage (the engine's when the context
  // holds code) and returns code.
  int32_t Keep(int32_t code);
  // The context's error code (fallback when none) kept and cleared, so the
  // next call starts clean.
  int32_t TakeError(int32_t fallback);

  ENGINE4* context_;
  RunCounters counters_;
  RetryPolicy retry_;
  std::string failure_;
  ArchiveSettings archive_;
};

// A table result's code in words ("the table is not in the catalogue").
std::string ResultText(int32_t code);

// The table's index file: the engine's name for its production index
// (engine::ProductionIndexPathOf: the base name and ".cdx", ".CDX" beside
// ".DBF").
std::string IndexPathOf(const std::string& tablePath);

// Packs a table that is not maintained otherwise (the suite's common table):
// its production index, when it has one, is opened first so the pack
// rebuilds it; a table or index that cannot be opened is left alone. The
// records it drops are archived as the settings say.
void PackTable(ENGINE4* context, const std::string& tablePath, const ArchiveSettings& archive = ArchiveSettings());

// What the treatment would do to a table now, found by reading alone
// (cvdbrx check): nothing is written and no lock outlasts a probe. Kept
// beside the treatment so that a change of one is seen against the other.
struct HeaderForecast {
  int32_t code = 0;       // the header repair's failure (the table then fails); 0: it goes on
  bool read = false;      // the header was read; stored and expected hold
  uint32_t stored = 0;    // the header's count
  uint32_t expected = 0;  // what the file's length holds
};
HeaderForecast ForecastHeaderRepair(const std::string& tablePath);

struct TableForecast {
  int32_t code = 0;     // 0: the treatment succeeds; else the code it fails with
  std::string message;  // why, with the file, when code is not 0
  int32_t readCode = 0;  // why the table cannot be read, even as repaired (0: it was)
  bool catalogued = false;
  bool held = false;    // another program holds the table: the run waits for it, then leaves it
  HeaderForecast header;
  bool headerWritten = false;  // the repair writes the file's count into the header
  // Over the records the file holds, as the repaired header counts them.
  uint32_t records = 0;
  uint32_t deleted = 0;
  uint32_t damaged = 0;
  uint32_t firstDamaged = 0;  // 0: none
  // Per unique tag of the catalogue, in its order: the records the scan
  // deletes for repeating a key of that tag.
  std::vector<std::pair<std::string, uint32_t>> repeats;
  uint32_t repeatsTotal = 0;
  uint32_t recordsAfter = 0;  // live records the pack keeps (when code is 0)
  // The index there now, checked tree by tree (the treatment rebuilds it
  // without reading it): 0, or why the reader refuses it.
  bool indexPresent = false;
  int32_t indexCode = 0;  // kErrIndexPending: a pack's new index waits to replace it
  std::string indexMessage;
  std::vector<std::string> indexTags;  // the tags it holds, when it opened
  std::string pendingIndex;
  bool indexFlaggedMissing = false;  // the header flags a production index, and none is there
  bool encrypted = false;
};
// options: the key and the engine's settings; opens are read-only.
TableForecast ForecastMaintenance(const std::string& tablePath, const engine::Options& options);

}  // namespace database
