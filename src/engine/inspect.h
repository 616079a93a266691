// What a table holds, for tools and run summaries: header, fields, record
// and deleted counts, encryption, and the production index's tags. Also the
// C++ objects behind the C interface's handles.
//
// Thread safety: SummarizeTable opens and closes a table of its own; any
// thread. The handle conversions are as the handles' objects. Ownership:
// the summary is the caller's; TableOf and IndexOf give objects the handle
// still owns.
#pragma once

#include <string>
#include <vector>

#include "engine/index.h"
#include "engine/status.h"
#include "engine/table.h"
#include "engine/xbase.h"

namespace engine {

struct TableSummary {
  std::string path;
  TableHeader header;
  std::vector<Field> fields;
  uint32_t recordCount = 0;
  uint32_t deletedCount = 0;
  // What the file holds by its length, whatever its header says (a crash
  // between appending and updating the header leaves more): the header
  // repair makes these the table's counts.
  uint32_t storedRecordCount = 0;
  uint32_t storedDeletedCount = 0;
  // Records of the header's count whose deletion flag is neither ' ' nor
  // '*' (neither live nor deleted), and the first of them (0: none). Records
  // past the header's count are not judged.
  uint32_t damagedCount = 0;
  uint32_t firstDamagedRecord = 0;
  bool encrypted = false;
  bool productionFlag = false;  // byte 28 says there is a production index
  std::string indexPath;        // empty when there is no index file and none pending
  int indexCode = 0;            // 0, or why the index could not be read
  std::string indexMessage;     // with the file and the reason, when indexCode is not 0
  bool indexEncrypted = false;
  // A committed pack's new index waiting to be put in place (indexCode is
  // then kErrIndexPending, whatever the index's name holds).
  std::string pendingIndex;
  std::vector<TagSummary> tags;
};

// Reads a table and its production index (never writes). Fails as the open
// does; damaged records are counted, not failed.
Status SummarizeTable(const std::string& path, const Options& options, TableSummary* out);

// The objects behind C handles; null for a null handle.
Table* TableOf(TABLE4* t);
Index* IndexOf(INDEX4* i);
// The options a context hands to the core for its calls.
Options OptionsOf(ENGINE4* c);

}  // namespace engine
