// The engine context holder: an engine context and whether it is brought
// up. The application object keeps one for the library's lifetime and the
// direct reindex run one of its own.
#pragma once

#include <cstdint>
#include <string>

#include "engine/xbase.h"

struct EngineContextHolder {
  ENGINE4 context{};
  int16_t initialised = 0;

  // Releases a context already up, brings it up afresh and, on success,
  // gives it the installation's encryption key and switches file encryption
  // on. Returns the bring-up result (0 = ready).
  int32_t InitEngineContext();
  // The same with the key given (empty: none), for callers that hold it.
  int32_t InitEngineContext(const std::string& encryptionKey);

  // The settings applied after bring-up: date format "MM/DD/CCYY", unique
  // repeats refused with 20, the first maintenance flag (0 for the
  // application's context, 1 for a reindex run's) and the engine's defaults.
  void ApplySettings(bool reindexRun);

  // Closes every table of the context, then releases it; the flag drops to
  // 0 only when the release succeeded.
  void Shutdown();
};

namespace database {

// The three settings a maintenance run switches on a context and gives
// back afterwards.
struct MaintenanceSettings {
  int16_t secondMaintenanceFlag = 0;
  int32_t autoOpen = 0;
  int8_t firstMaintenanceFlag = 0;
};

// Switches a context to the maintenance settings (both flags 1, automatic
// opening of production indexes off) and returns its values from before.
// A context of a host's own copy of the engine is adopted for the time
// between the two.
MaintenanceSettings SwitchToMaintenance(ENGINE4* context);
// Writes saved values back.
void RestoreSettings(ENGINE4* context, const MaintenanceSettings& saved);

// Clears the context's error code after a failure the caller has handled,
// so the next table starts clean. A null context is left alone.
void ClearError(ENGINE4* context);

}  // namespace database
