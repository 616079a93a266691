#include "tools/engine_context.h"

#include <algorithm>

#include "engine/build_threads.h"
#include "tools/config_file.h"
#include "tools/installation_check.h"
#include "tools/tuneup_host.h"

namespace tool {

int GrantedBuildThreads() {
  constexpr unsigned kMostThreads = 8;
  return int(std::min(engine::UsableCores(), kMostThreads)) - 1;
}

ToolContext::ToolContext(bool exclusive) {
  const InstallPlaces places = FindInstallPlaces();
  const ConfigFile config(places.libraryDir);
  if (!config.problem().empty()) {
    keyProblem = config.problem();
    return;
  }
  std::string key = config.EncryptionKey();
  keyProblem = KeySettingProblem(key);
  if (!keyProblem.empty()) {
    std::fill(key.begin(), key.end(), '\0');
    return;
  }
  up = code4initLow(&c, nullptr, ENGINE4_VERSION, long(sizeof c), 0) == 0;
  if (!up) return;
  if (!key.empty() && code4encryptInit(&c, key.data(), short(key.size())) == 0) code4encryptFile(&c, 1);
  std::fill(key.begin(), key.end(), '\0');
  c.errorCode = 0;
  c.autoOpen = 0;
  c.errDefaultUnique = r4unique;
  c.sortThreads = GrantedBuildThreads();
  c.maintenanceExclusive = exclusive ? 1 : 0;
  c.maintenanceDurable = exclusive ? 1 : 0;
  c.readOnly = exclusive ? 0 : 1;
}

ToolContext::~ToolContext() {
  if (up) {
    code4close(&c);
    code4initUndo(&c);
  }
}

}  // namespace tool
