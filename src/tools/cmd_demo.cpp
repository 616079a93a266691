// cvdbrx demo: the tune-up on a fresh sample installation, with what it
// changed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include "engine/cipher.h"
#endif
#include "platform/os/env.h"
#include "platform/os/module.h"
#include "tools/command.h"
#include "tools/commands.h"
#include "tools/progress_display.h"
#include "tools/sample/installation.h"
#include "tools/task_library.h"
#include "tools/tuneup_host.h"
#include "tools/tuneup_report.h"

namespace tool {
namespace {

// A new directory of this run's own under the temporary directory.
bool MakeDemoDirectory(std::string* pattern) {
#ifdef _WIN32
  // The Windows C run-time has no mkdtemp: a random name, made only if new.
  const std::string base = pattern->substr(0, pattern->size() - 6);
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t r[3];
    if (!engine::cipher::RandomBytes(r, sizeof r)) return false;
    char digits[7];
    std::snprintf(digits, sizeof digits, "%02x%02x%02x", r[0], r[1], r[2]);
    platform::Status s = platform::DefaultEnv()->CreateDirectory(base + digits);
    if (s.ok()) {
      *pattern = base + digits;
      return true;
    }
    if (s.kind() != platform::Status::kExists) return false;
  }
  return false;
#else
  return ::mkdtemp(pattern->data()) != nullptr;
#endif
}

}  // namespace

int Demo() {
  const bool json = JsonOutput();
  std::string pattern = platform::DefaultEnv()->TempDirectory() + "cvdbrx-demo-XXXXXX";
  if (!MakeDemoDirectory(&pattern))
    return Error(kExitFailed, "demo: cannot create a directory in " + platform::DefaultEnv()->TempDirectory());
  const std::string dir = pattern + "/";

  sample::InstallationLayout layout;
  std::string error;
  if (!sample::WriteInstallation(dir, sample::InstallationOptions{}, &layout, &error))
    return Error(kExitFailed, "demo: " + error);
  if (!json) {
    std::printf("sample installation written to %s\n", layout.root.c_str());
    std::printf("  %zu client tables in %s, %zu journals under %s\n\n", layout.tables.size(), layout.dataDir.c_str(),
                layout.journals.size(), layout.currYearDir.c_str());
    std::printf("running the Clientra Tune-up (DoTask) on it...\n\n");
    std::fflush(stdout);
  }

  // The library reads the sample's settings files as if installed there.
  platform::SetInstallDirOverride(layout.root);
  RunOutcome outcome = RunScheduledTuneUp(DefaultTaskLibraryPath(), false);
  const int code = OutcomeExitCode(outcome);
  if (!outcome.ran || outcome.ended) std::fprintf(stderr, "cvdbrx: demo: %s\n", outcome.error.c_str());
  ProgressResult(code, outcome.result);
  if (json) {
    Json j = OutcomeJson(outcome);
    j["sample"] = layout.root;
    PrintJson(j);
  } else {
    std::fputs(OutcomeText(outcome).c_str(), stdout);
    std::printf("\nthe installation stays in %s\n", layout.root.c_str());
    std::printf("  log: %sCLTUNEUP.TXT\n  again: cvdbrx --install-dir %s run\n", layout.commonFilesDir.c_str(),
                layout.root.c_str());
  }
  return code;
}

}  // namespace tool
