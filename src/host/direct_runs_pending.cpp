#include "tasks/reindex_task.h"

// The direct reindex run lands with the database subsystem, which then
// takes this definition away.
void zDllReIndexClientra::RunReindex() {}
