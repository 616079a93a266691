// cvdbrx repair-journals and compact-journals: the task library's direct
// journal entry points, as the suite calls them outside the scheduler.
#include <cstdio>
#include <string>

#include "platform/framework/exceptions.h"
#include "tools/command.h"
#include "tools/task_library.h"

namespace tool {
namespace {

int RunExport(const char* name, cvdbrx_exports::DirectRunFn TaskLibrary::*fn, const Args& args) {
  if (!args.empty()) return UsageError(std::string(name) + ": unexpected argument '" + args[0] + "'");
  std::string error;
  std::unique_ptr<TaskLibrary> lib = TaskLibrary::Open(DefaultTaskLibraryPath(), &error);
  if (!lib) {
    std::fprintf(stderr, "cvdbrx %s: %s\n", name, error.c_str());
    return 1;
  }
  try {
    ((*lib).*fn)();
  } catch (const platform::Exception& e) {
    // A journal that could not be truncated or rewritten ends the run.
    std::fprintf(stderr, "cvdbrx %s: the task library raised: %s\n", name, e.what());
    return 1;
  }
  return 0;
}

CommandRegistrar repairCommand({
    "repair-journals",
    "merge records that journals carry under two keys (RepairJournals)",
    "usage: cvdbrx [--install-dir DIR] [--journal-failure retry|cancel] repair-journals\n\n"
    "Calls the task library's RepairJournals: every journal under the\n"
    "installation's current-year directory is repaired, and compacted when\n"
    "larger than 204,800 bytes. Nothing happens when the settings name no\n"
    "current-year directory.\n",
    [](const Args& args) { return RunExport("repair-journals", &TaskLibrary::RepairJournals, args); },
});

CommandRegistrar compactCommand({
    "compact-journals",
    "drop superseded entries from large journals (CompactJournals)",
    "usage: cvdbrx [--install-dir DIR] [--journal-failure retry|cancel] compact-journals\n\n"
    "Calls the task library's CompactJournals: journals without an update\n"
    "counter, and every journal larger than 204,800 bytes, under the\n"
    "installation's current-year directory are compacted.\n",
    [](const Args& args) { return RunExport("compact-journals", &TaskLibrary::CompactJournals, args); },
});

}  // namespace
}  // namespace tool
