#include "tools/process_setup.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>

namespace tool {

void PrepareProcess() {
  // The write then fails with EFBIG, which the Env reports as no space.
  ::signal(SIGXFSZ, SIG_IGN);
  // libcurl opens the file it names when it is set up and logs every TLS
  // session's secrets to it; the usage report's session carries the token.
  ::unsetenv("SSLKEYLOGFILE");
}

void KeepOutOfDumps() {
  // The limit keeps a core file from being written; a process that is not
  // dumpable is not dumped through a core_pattern pipe either, and no other
  // process of this user may attach to it or read its memory.
  const struct rlimit none = {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace tool
