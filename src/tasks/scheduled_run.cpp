#include "tasks/reindex_task.h"

// The scheduled tune-up run lands here with the journal, table and log work
// it drives; until then a run updates nothing, which the host reads as 1.
int32_t zDllReIndexClientra::DoTask(TASKRUNINFO*) { return 1; }
