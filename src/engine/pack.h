// Pack: removes the records marked deleted and rebuilds the open index,
// crash-safe. The new table and index are written beside the old ones
// (".pack" appended to each name), made durable, then renamed over them:
// the table's rename is the commit point. A crash before it leaves the old
// files (the leftovers are removed on the next open); a crash after it
// leaves a whole new table, and the next read-write open renames the new
// index in too (until then a read-only open reports the index pending;
// leftovers.h has the recovery). The new table is written through the
// table's record file (RecordCopy, record_file.h).
//
// PackTable runs on the thread that uses the table and its index, which
// stay the caller's; the observer is called on that thread.
#pragma once

#include <string>
#include <vector>

#include "engine/index.h"
#include "engine/leftovers.h"
#include "engine/table.h"

namespace engine {

// Told what a pack drops before it commits: each deleted record as the new
// table is written (its number and bytes, decrypted), then once the new
// files are whole. A failure of either stops the pack, the table as it was.
class PackObserver {
 public:
  virtual ~PackObserver() = default;
  virtual Status Dropped(uint32_t recno, const char* record, size_t length) = 0;
  virtual Status BeforeCommit() = 0;
};

// Packs `table`; when `index` is given (open on the table) it is rebuilt from
// its own tag definitions into the new table. Memo pointers are copied as
// they are. On failure the old table and index stay as they were.
Status PackTable(Table* table, Index* index, PackObserver* observer = nullptr);

}  // namespace engine
