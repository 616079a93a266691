// --install-dir DIR: DIR stands for both the host program's directory and
// the task library's in every settings lookup.
#include "platform/os/env.h"
#include "platform/os/module.h"
#include "tools/command.h"

namespace tool {
namespace {

GlobalOptionRegistrar installDir({
    "install-dir",
    "DIR",
    "look for the suite's files (product file, schedule file, main settings file, cvdbrx.conf) in DIR "
    "instead of the directories of this program and of the task library",
    [](const std::string& value, std::string* error) {
      if (value.empty()) {
        *error = "needs a directory";
        return false;
      }
      if (!platform::DefaultEnv()->DirectoryExists(value)) {
        *error = "no such directory: " + value;
        return false;
      }
      platform::SetInstallDirOverride(value);
      return true;
    },
});

}  // namespace
}  // namespace tool
