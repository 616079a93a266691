#include "database/engine_context.h"

#include <algorithm>

#include "settings/install_config.h"

int32_t EngineContextHolder::InitEngineContext() {
  std::string key = LoadInstallConfig().encryptionKey;
  int32_t rc = InitEngineContext(key);
  std::fill(key.begin(), key.end(), '\0');
  return rc;
}

int32_t EngineContextHolder::InitEngineContext(const std::string& encryptionKey) {
  if (initialised) code4initUndo(&context);
  int32_t rc = code4initLow(&context, nullptr, ENGINE4_VERSION, long(sizeof context), 0);
  if (rc != 0) {
    initialised = 0;
    return rc;
  }
  initialised = 1;
  if (!encryptionKey.empty()) {
    // A key that is not 16 printable characters is refused by the engine;
    // encrypted tables then fail to open with a clear code of their own.
    if (code4encryptInit(&context, encryptionKey.data(), short(encryptionKey.size())) == 0)
      code4encryptFile(&context, 1);
    context.errorCode = 0;
  }
  return rc;
}

void EngineContextHolder::ApplySettings(bool reindexRun) {
  if (!initialised) return;
  code4dateFormatSet(&context, "MM/DD/CCYY");
  context.errDefaultUnique = r4unique;
  context.maintenanceExclusive = reindexRun ? 1 : 0;
  // The engine's own defaults for what no operation of the library reads.
  context.safety = 0;
  context.readOnly = 0;
  context.errOpen = 0;
  context.lockAttempts = 1;
  context.readLock = 0;
  context.optimize = 0;
}

void EngineContextHolder::Shutdown() {
  code4close(&context);
  if (initialised && code4initUndo(&context) == 0) initialised = 0;
}

namespace database {

MaintenanceSettings SwitchToMaintenance(ENGINE4* context) {
  // The host's context may come from its own copy of the engine (Windows).
  code4adopt(context);
  MaintenanceSettings saved;
  saved.secondMaintenanceFlag = context->maintenanceDurable;
  saved.autoOpen = context->autoOpen;
  saved.firstMaintenanceFlag = context->maintenanceExclusive;
  context->maintenanceDurable = 1;
  // The reindex opens or creates each index itself.
  context->autoOpen = 0;
  context->maintenanceExclusive = 1;
  return saved;
}

void RestoreSettings(ENGINE4* context, const MaintenanceSettings& saved) {
  context->maintenanceDurable = saved.secondMaintenanceFlag;
  context->autoOpen = saved.autoOpen;
  context->maintenanceExclusive = saved.firstMaintenanceFlag;
  code4disown(context);
}

void ClearError(ENGINE4* context) {
  if (context != nullptr) context->errorCode = 0;
}

}  // namespace database
