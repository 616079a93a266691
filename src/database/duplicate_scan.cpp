// The scan that deletes records repeating a key of a unique tag, so that a
// second build of the index succeeds.
#include "database/table_maintenance.h"
#include "engine/xbase.h"

namespace database {
namespace {

constexpr int32_t kNoRelation = e4memory;

}  // namespace

int32_t TableMaintenance::ScanDuplicates(TABLE4* table, const TAG4DESC* tags, int32_t* deleted) {
  ENGINE4* context = d4context(table);
  int32_t sortCode = 0;
  for (const TAG4DESC* tag = tags; tag->name != nullptr && sortCode == 0; ++tag) {
    if (tag->unique != r4unique) continue;

    RELATE4* relation = relate4init(table);
    if (relation == nullptr) {
      sortCode = context->errorCode != 0 ? context->errorCode : kNoRelation;
      context->errorCode = 0;
      break;
    }
    relate4skipEnable(relation, 1);
    int rc = relate4sortSet(relation, tag->expression);
    if (rc != 0 || context->errorCode != 0) {
      sortCode = rc != 0 ? rc : context->errorCode;
      context->errorCode = 0;
      relate4free(relation, 0);
      break;
    }

    // Of a run of equal keys the first live record in the sorted walk stays;
    // records marked already are passed over. Keys are compared byte for
    // byte, as the index build compares them: "ABC" beside "abc" are two
    // keys the unique tag holds, and both records stay. The engine reads the
    // table once in record order for this instead of a record at a time in
    // key order.
    long marked = 0;
    rc = ArchivedRepeatDeletion(relation, table, tag->name, &marked, archive_);
    if (marked > 0) {
      *counters_.recordsImpacted += static_cast<int32_t>(marked);
      *deleted += static_cast<int32_t>(marked);
      *counters_.clientraSize = static_cast<int32_t>(d4recCountDo2(table, 0));
    }
    // A failure there is the sort's failure and ends the scan.
    if (rc < 0) sortCode = rc;
    context->errorCode = 0;
    relate4free(relation, 0);
  }
  return sortCode;
}

}  // namespace database
