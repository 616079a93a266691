// The treatment of one client table: header repair, index rebuild from the
// catalogue, deletion of records repeating a unique key, and pack. Works in
// the engine context it is given and raises the counters it is given; it
// keeps no state of its own between calls.
//
// Not thread-safe: one context is used by one thread at a time, and the
// object only borrows the context and the counters, which must outlive it.
#pragma once

#include <cstdint>
#include <string>

#include "database/table_archive.h"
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
  // afterwards.
  int32_t MaintainTable(const std::string& tablePath);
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

  ENGINE4* context_;
  RunCounters counters_;
  RetryPolicy retry_;
  ArchiveSettings archive_;
};

// The table's index file: its own path with the trailing ".dbf" turned into
// ".cdx" (".CDX" beside ".DBF"), found without regard to case in the
// table's own directory only. Empty when the name does not end in ".dbf".
std::string IndexPathOf(const std::string& tablePath);

// Packs a table that is not maintained otherwise (the suite's common table):
// its production index, when it has one, is opened first so the pack
// rebuilds it; a table or index that cannot be opened is left alone. The
// records it drops are archived as the settings say.
void PackTable(ENGINE4* context, const std::string& tablePath, const ArchiveSettings& archive = ArchiveSettings());

}  // namespace database
