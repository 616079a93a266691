// cvdbrx demo: the tune-up on a fresh sample installation, with what it
// changed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/os/env.h"
#include "platform/os/module.h"
#include "tools/command.h"
#include "tools/progress_display.h"
#include "tools/sample/installation.h"
#include "tools/task_library.h"
#include "tools/tuneup_host.h"
#include "tools/tuneup_report.h"

namespace tool {
namespace {

int RunDemo() {
  const bool json = JsonOutput();
  std::string pattern = platform::DefaultEnv()->TempDirectory() + "cvdbrx-demo-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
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
  if (!outcome.ran) std::fprintf(stderr, "cvdbrx: demo: %s\n", outcome.error.c_str());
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

CommandRegistrar demo({
    "demo",
    "getting started",
    "",
    "make a sample installation and run the tune-up on it",
    "Writes a sample installation (see cvdbrx sample-install --help) into a "
    "new directory under the temporary directory, runs the scheduled Clientra "
    "Tune-up on it with the progress window shown (see --progress), then "
    "prints what the run did (as cvdbrx run does) and where the installation "
    "is. Exits as cvdbrx run does.",
    nullptr,
    RunDemo,
});

}  // namespace
}  // namespace tool
