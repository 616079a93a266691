// Binding the run's engine context to the task object: the maintenance
// settings go on for the run and the context's own values come back after.
#include "database/engine_context.h"
#include "tasks/reindex_task.h"

void zDllReIndexClientra::BindEngineContext(ENGINE4* context) {
  engineContext = context;
  if (context != nullptr) savedSettings = database::SwitchToMaintenance(context);
}

void zDllReIndexClientra::RestoreEngineContext() {
  if (engineContext != nullptr) database::RestoreSettings(engineContext, savedSettings);
  engineContext = nullptr;
}
