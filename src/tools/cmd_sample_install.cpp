// cvdbrx sample-install: a complete installation to try the tune-up on.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/command.h"
#include "tools/commands.h"
#include "tools/process_setup.h"
#include "tools/sample/installation.h"

namespace tool {
namespace {

// The installation's path is written into its settings files, whose values
// end at a line break; the current directory counts for a relative DIR.
bool PathHoldsLineBreak(const std::string& dir) {
  std::string path = dir;
  // An empty path counts as relative too, which also keeps path[0] from being looked at when there
  // is no character.
  if (path.empty() || path[0] != '/') {
    // Given a null buffer, getcwd allocates one of the needed size, which has to be released with
    // free. If it fails, only the path as typed is examined.
    if (char* cwd = ::getcwd(nullptr, 0)) {
      path = std::string(cwd) + "/" + path;
      std::free(cwd);
    }
  }
  return path.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

int SampleInstall(const SampleInstallOptions& o) {
  if (PathHoldsLineBreak(o.dir))
    return UsageError("sample-install: the directory's path holds a line break (CR or LF), which the "
                      "installation's settings files cannot carry; give a path without one");
  // The new key is a secret of this process until it is written.
  if (o.sample.encrypt && !CoreDumpsAllowed()) KeepOutOfDumps();
  sample::InstallationLayout layout;
  std::string error;
  if (!sample::WriteInstallation(o.dir, o.sample, &layout, &error)) return Error(kExitFailed, "sample-install: " + error);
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

}  // namespace tool
