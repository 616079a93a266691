// cvdbrx demo: the tune-up on a fresh sample installation, with what it
// changed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/os/env.h"
#include "platform/os/module.h"
#include "tools/command.h"
#include "tools/sample/installation.h"
#include "tools/task_library.h"
#include "tools/tuneup_host.h"
#include "tools/tuneup_report.h"

namespace tool {
namespace {

int RunDemo(const Args& args) {
  if (!args.empty()) return UsageError("demo: takes no arguments (see cvdbrx demo --help)");
  std::string pattern = platform::DefaultEnv()->TempDirectory() + "cvdbrx-demo-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cvdbrx demo: cannot create a directory in %s\n",
                 platform::DefaultEnv()->TempDirectory().c_str());
    return 1;
  }
  const std::string dir = pattern + "/";

  sample::InstallationLayout layout;
  std::string error;
  if (!sample::WriteInstallation(dir, sample::InstallationOptions{}, &layout, &error)) {
    std::fprintf(stderr, "cvdbrx demo: %s\n", error.c_str());
    return 1;
  }
  std::printf("sample installation written to %s\n", layout.root.c_str());
  std::printf("  %zu client tables in %s, %zu journals under %s\n\n", layout.tables.size(), layout.dataDir.c_str(),
              layout.journals.size(), layout.currYearDir.c_str());
  std::printf("running the Clientra Tune-up (DoTask) on it...\n\n");
  std::fflush(stdout);

  // The library reads the sample's settings files as if installed there.
  platform::SetInstallDirOverride(layout.root);
  RunOutcome outcome = RunScheduledTuneUp(DefaultTaskLibraryPath(), false);
  if (!outcome.ran) std::fprintf(stderr, "cvdbrx demo: %s\n", outcome.error.c_str());
  std::fputs(OutcomeText(outcome).c_str(), stdout);
  std::printf("\nthe installation stays in %s\n", layout.root.c_str());
  std::printf("  log: %sCLTUNEUP.TXT\n  again: cvdbrx --install-dir %s run\n", layout.commonFilesDir.c_str(),
              layout.root.c_str());
  if (!outcome.ran) return 1;
  return outcome.result == 0 ? 0 : 1;
}

CommandRegistrar demo({
    "demo",
    "make a sample installation and run the tune-up on it",
    "usage: cvdbrx demo\n\n"
    "Writes a sample installation (see cvdbrx sample-install --help) into a new\n"
    "directory under the temporary directory, runs the scheduled Clientra Tune-up\n"
    "on it with the progress window shown (see --progress), then prints the log\n"
    "entry and what changed, table by table and journal by journal, and where the\n"
    "installation is. Exits with the task's result.\n",
    RunDemo,
});

}  // namespace
}  // namespace tool
