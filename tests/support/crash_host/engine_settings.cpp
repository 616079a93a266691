// Engine settings of a test copy of the host program that make its runs
// cheap without changing what they do, taken from its environment before
// main runs (the shipped program keeps the engine's own):
//   CVDBRX_CRASH_KEY_ROUNDS=N             encrypted files created record N
//                                         key derivation rounds (files open
//                                         with the rounds they record)
//   CVDBRX_CRASH_THREADED_BUILD_RECORDS=N builds of N records or more take
//                                         the threads the host grants (0: all
//                                         builds), so small tables take the
//                                         path large ones do
#include <cstdlib>

#include "engine/crypto.h"
#include "engine/options.h"

namespace cvtest {
namespace {

bool Number(const char* name, unsigned long* out) {
  const char* v = std::getenv(name);
  if (!v || !*v) return false;
  char* end = nullptr;
  *out = std::strtoul(v, &end, 10);
  return *end == '\0';
}

struct EngineSettingsInstaller {
  EngineSettingsInstaller() {
    unsigned long n = 0;
    if (Number("CVDBRX_CRASH_KEY_ROUNDS", &n) && n > 0 && n <= engine::kKeyDerivationRounds)
      engine::UseKeyDerivationRounds(uint32_t(n));
    if (Number("CVDBRX_CRASH_THREADED_BUILD_RECORDS", &n) && n <= engine::kThreadedBuildRecords)
      engine::UseThreadedBuildRecords(uint32_t(n));
  }
};

EngineSettingsInstaller g_engineSettings;

}  // namespace
}  // namespace cvtest
