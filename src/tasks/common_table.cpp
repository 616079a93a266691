// The pack of the suite's common table at the end of a run.
#include "engine/xbase.h"
#include "platform/os/env.h"
#include "platform/os/path.h"
#include "platform/framework/resources.h"
#include "res/string_ids.h"
#include "settings/edition.h"
#include "settings/ini_entry.h"
#include "tasks/reindex_task.h"

namespace {

constexpr const char* kCommonTable = "eindb.dbf";

// The table's production index: the table's name with ".cdx".
std::string ProductionIndexOf(const std::string& tablePath) {
  return tablePath.substr(0, tablePath.size() - 4) + ".cdx";
}

}  // namespace

void zDllReIndexClientra::PackCommonTable(ENGINE4* context) {
  zIniEntry entry(GetMainIniFileName(), res::kIdsUninstallInfoSection, res::kIdsCommonFilesKey,
                  platform::kNoStringId);
  // Without a common-files directory there is no common table to pack; a
  // bare name would point at whatever directory the process runs in.
  if (entry.value.empty()) return;
  const std::string path = platform::WithTrailingSeparator(entry.value) + kCommonTable;
  if (context == nullptr) return;
  platform::Env* env = platform::DefaultEnv();
  if (!env->FileExists(path)) return;

  TABLE4* table = d4open(context, path.c_str());
  if (table == nullptr || context->errorCode != 0) {
    if (table != nullptr) d4close(table);
    context->errorCode = 0;
    return;
  }
  // A pack moves records; an index left closed would point at the wrong
  // ones afterwards. Open it so the pack rebuilds it, and leave the table
  // alone when it cannot be opened.
  if (env->FileExists(ProductionIndexOf(path))) {
    i4open(table, nullptr);
    if (context->errorCode != 0) {
      context->errorCode = 0;
      d4close(table);
      context->errorCode = 0;
      return;
    }
  }
  d4pack(table);
  context->errorCode = 0;
  d4close(table);
  context->errorCode = 0;
}
