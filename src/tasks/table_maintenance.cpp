// The task's table operations, forwarded to the table maintenance of the
// database layer with the bound context and the task's counters.
#include "database/table_maintenance.h"
#include "platform/os/activity.h"
#include "tasks/reindex_task.h"

namespace {

database::TableMaintenance TablesOf(zDllReIndexClientra& task) {
  return database::TableMaintenance(task.engineContext, {&task.recordsImpacted, &task.clientraSize},
                                    database::RetryPolicy(), task.archiveSettings);
}

}  // namespace

// Tells the host what became of the table, with the engine's message.
int32_t zDllReIndexClientra::MaintainTable(const std::string& tablePath) {
  database::TableMaintenance tables = TablesOf(*this);
  const int32_t code = tables.MaintainTable(tablePath);
  platform::NoteTableResult(tablePath, code, tables.FailureMessage());
  return code;
}

int32_t zDllReIndexClientra::ReindexTable(const std::string& tablePath) {
  return TablesOf(*this).ReindexTable(tablePath);
}

int32_t zDllReIndexClientra::RebuildIndex(const std::string& tablePath, const TAG4DESC* tags, bool production) {
  return TablesOf(*this).RebuildIndex(tablePath, tags, production);
}

TABLE4* zDllReIndexClientra::OpenTable(const std::string& tablePath) { return TablesOf(*this).OpenTable(tablePath); }

bool zDllReIndexClientra::RemoveFileWithRetry(const std::string& path) {
  return TablesOf(*this).RemoveFileWithRetry(path);
}

int32_t zDllReIndexClientra::RepairTableHeader(const std::string& tablePath) {
  return TablesOf(*this).RepairTableHeader(tablePath);
}

int32_t zDllReIndexClientra::ScanDuplicates(TABLE4* table, const TAG4DESC* tags, int32_t* deleted) {
  return TablesOf(*this).ScanDuplicates(table, tags, deleted);
}
