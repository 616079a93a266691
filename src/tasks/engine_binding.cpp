// Binding the run's engine context to the task object: the maintenance
// settings go on for the run and the context's own values come back after.
#include "engine/xbase.h"
#include "tasks/reindex_task.h"

void zDllReIndexClientra::BindEngineContext(ENGINE4* context) {
  engineContext = context;
  if (context == nullptr) return;
  savedSettings.secondMaintenanceFlag = context->maintenanceDurable;
  savedSettings.autoOpen = context->autoOpen;
  savedSettings.firstMaintenanceFlag = context->maintenanceExclusive;
  context->maintenanceDurable = 1;
  // The reindex opens or creates each index itself.
  context->autoOpen = 0;
  context->maintenanceExclusive = 1;
}

void zDllReIndexClientra::RestoreEngineContext() {
  if (engineContext != nullptr) {
    engineContext->maintenanceDurable = savedSettings.secondMaintenanceFlag;
    engineContext->autoOpen = savedSettings.autoOpen;
    engineContext->maintenanceExclusive = savedSettings.firstMaintenanceFlag;
  }
  engineContext = nullptr;
}
