// The pack of a table that gets no other treatment: the suite's common
// table at the end of a run.
#include <string>

#include "database/table_maintenance.h"
#include "engine/xbase.h"
#include "platform/os/env.h"

namespace database {

void PackTable(ENGINE4* context, const std::string& tablePath, const ArchiveSettings& archive) {
  if (context == nullptr) return;
  TABLE4* table = d4open(context, tablePath.c_str());
  if (table == nullptr || context->errorCode != 0) {
    if (table != nullptr) d4close(table);
    context->errorCode = 0;
    return;
  }
  // A pack moves records; an index left closed would point at the wrong
  // ones afterwards. Open it so the pack rebuilds it, and leave the table
  // alone when it cannot be opened.
  const std::string indexPath = IndexPathOf(tablePath);
  if (!indexPath.empty() && platform::DefaultEnv()->FileExists(indexPath)) {
    i4open(table, indexPath.c_str());
    if (context->errorCode != 0) {
      context->errorCode = 0;
      d4close(table);
      context->errorCode = 0;
      return;
    }
  }
  ArchivedPack(table, archive);
  context->errorCode = 0;
  d4close(table);
  context->errorCode = 0;
}

}  // namespace database
