#include "tasks/reindex_task.h"

// A task that goes away while a run's engine context is still bound gives
// the context its own settings back first.
zDllReIndexClientra::~zDllReIndexClientra() {
  if (engineContext != nullptr) RestoreEngineContext();
}
