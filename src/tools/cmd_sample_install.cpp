// cvdbrx sample-install: a complete installation to try the tune-up on.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "tools/command.h"
#include "tools/process_setup.h"
#include "tools/sample/installation.h"

namespace tool {
namespace {

sample::InstallationOptions g_options;
std::string g_dir;

// The installation's path is written into its settings files, whose values
// end at a line break; the current directory counts for a relative DIR.
bool PathHoldsLineBreak(const std::string& dir) {
  std::string path = dir;
  if (path.empty() || path[0] != '/') {
    if (char* cwd = ::getcwd(nullptr, 0)) {
      path = std::string(cwd) + "/" + path;
      std::free(cwd);
    }
  }
  return path.find_first_of("\r\n") != std::string::npos;
}

int RunSampleInstall() {
  if (PathHoldsLineBreak(g_dir))
    return UsageError("sample-install: the directory's path holds a line break (CR or LF), which the "
                      "installation's settings files cannot carry; give a path without one");
  // The new key is a secret of this process until it is written.
  if (g_options.encrypt && !CoreDumpsAllowed()) KeepOutOfDumps();
  sample::InstallationLayout layout;
  std::string error;
  if (!sample::WriteInstallation(g_dir, g_options, &layout, &error)) return Error(kExitFailed, "sample-install: " + error);
  if (JsonOutput()) {
    PrintJson(Json{{"root", layout.root},
                   {"commonFilesDir", layout.commonFilesDir},
                   {"dataDir", layout.dataDir},
                   {"saveDir", layout.saveDir},
                   {"currYearDir", layout.currYearDir},
                   {"tables", layout.tables},
                   {"journals", layout.journals},
                   {"encrypted", layout.encrypted}});
    return kExitDone;
  }
  std::printf("sample installation in %s\n", layout.root.c_str());
  std::printf("  common files:   %s\n  client tables:  %s (%zu tables)\n  save directory: %s\n"
              "  journals:       %s (%zu journals)\n",
              layout.commonFilesDir.c_str(), layout.dataDir.c_str(), layout.tables.size(), layout.saveDir.c_str(),
              layout.currYearDir.c_str(), layout.journals.size());
  if (layout.encrypted) std::printf("  client tables encrypted; the key is in %s%s\n", layout.root.c_str(), sample::kConfigFileName);
  std::printf("run the tune-up on it with: cvdbrx --install-dir %s run\n", layout.root.c_str());
  return kExitDone;
}

CommandRegistrar sampleInstall({
    "sample-install",
    "getting started",
    "DIR [--records N] [--seed S] [--encrypt]",
    "write a sample installation with the faults the tune-up repairs",
    "Writes a complete installation into DIR, which must be new, empty or an "
    "earlier sample (marked by its SAMPLE-INSTALLATION.txt): the product file "
    "corprd18.ini, the main settings file, the schedule file and cvdbrx.conf; "
    "a common-files directory (the common table eindb.dbf with deleted "
    "records, users.net, ~users.lck, temporary ~$ files, the account record); "
    "a client data directory with one table per catalogue entry holding fake "
    "client data (repeated keys in unique tags, deleted records, a header "
    "whose record count is wrong, a table without its index, an uncatalogued "
    "table, a CVLOG file); a save directory with temporary files; and a "
    "current-year tree of journals (a record under two keys, damaged "
    "stretches, a journal without a counter, one larger than 204,800 bytes). "
    "The same seed gives the same bytes.",
    [](CLI::App& app) {
      app.add_option("DIR", g_dir, "the directory to write")->required();
      app.add_option("--records", g_options.records, "live client records per table (default 24)")
          ->type_name("N")
          ->check(CLI::Range(1u, 100000u));
      app.add_option("--seed", g_options.seed, "seed of the fake data (default 1)")->type_name("S");
      app.add_flag("--encrypt", g_options.encrypt,
                   "encrypt the client tables and their indexes with a new random 16-character key, written to "
                   "DIR/cvdbrx.conf (never printed)");
    },
    RunSampleInstall,
});

}  // namespace
}  // namespace tool
