#include "settings/caches.h"

namespace settings_detail {

SettingsCaches& Caches() {
  static SettingsCaches caches;
  return caches;
}

}  // namespace settings_detail

void ResetSettingsCaches() { settings_detail::Caches() = settings_detail::SettingsCaches(); }
