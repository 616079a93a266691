#include "settings/edition.h"

#include "platform/os/path.h"
#include "platform/framework/resources.h"
#include "res/string_ids.h"
#include "settings/caches.h"
#include "settings/ini_entry.h"

using settings_detail::Caches;

std::string GetMainIniFileName() {
  std::string& name = Caches().mainIniFileName;
  if (name.empty()) {
    zIniEntry entry(res::kIdsProductFile, res::kIdsSkuSection, res::kIdsIniFileKey, platform::kNoStringId);
    name = entry.value;
  }
  return name;
}

int GetEdition() {
  int& code = Caches().edition;
  if (code != 0) return code;
  zIniEntry entry(res::kIdsProductFile, res::kIdsSkuSection, res::kIdsProductIdKey, platform::kNoStringId);
  if (platform::EqualsNoCase(entry.value, "Corvantis")) {
    code = kEditionCorvantis;
  } else if (platform::EqualsNoCase(entry.value, "Quessa")) {
    code = kEditionQuessa;
  } else if (platform::EqualsNoCase(entry.value, "Tandry")) {
    code = kEditionTandry;
  }
  return code;
}
