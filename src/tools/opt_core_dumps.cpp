// --core-dumps allow|off: whether a command with a secret configured (the
// encryption key or the usage report's token) may leave a core dump. Off
// by default: a dump holds the key, the token and the client data read.
// Support that needs a dump of a failing run asks for it with allow.
#include "tools/command.h"
#include "tools/process_setup.h"

namespace tool {
namespace {

bool g_allowed = false;

GlobalOptionRegistrar coreDumps({
    "core-dumps",
    "allow|off",
    "allow: a run with an encryption key or a usage report token configured may leave a core dump (it then "
    "holds the key, the token and client data; for support only); off (the default): such a run makes none",
    [](const std::string& value, std::string* error) {
      if (value == "allow") {
        g_allowed = true;
      } else if (value == "off") {
        g_allowed = false;
      } else {
        *error = "expected allow or off, not '" + value + "'";
        return false;
      }
      return true;
    },
});

}  // namespace

bool CoreDumpsAllowed() { return g_allowed; }

}  // namespace tool
