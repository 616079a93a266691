// --progress: where the progress windows of the library's runs are shown.
#include <string>

#include "platform/framework/window_backend.h"
#include "tools/command.h"

namespace {

const tool::GlobalOptionRegistrar kProgressOption({
    "progress",
    "auto|tty|json|none",
    "where progress windows show: auto (an X11 window when DISPLAY is set, else a line on a terminal's "
    "standard error, else nowhere), tty, json (one JSON line per change on standard error) or none",
    [](const std::string& value, std::string* error) {
      platform::WindowMode mode;
      if (!platform::ParseWindowMode(value, &mode)) {
        *error = "expected auto, tty, json or none, not '" + value + "'";
        return false;
      }
      platform::SetWindowMode(mode);
      return true;
    },
});

}  // namespace
