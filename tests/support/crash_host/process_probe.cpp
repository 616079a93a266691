// What a test copy of the host program did to its own process, told at
// exit to the file named before main runs by
//   CVDBRX_CRASH_PROCESS_FILE=F   one line: "dumpable=D core=SOFT/HARD xfsz=ignored|default"
// (D as prctl(PR_GET_DUMPABLE) gives it), so that a test sees from outside
// what no output of the program shows.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace cvtest {
namespace {

std::string* g_probeFile = nullptr;

std::string Limit(rlim_t v) { return v == RLIM_INFINITY ? "unlimited" : std::to_string(v); }

void WriteProcessState() {
  struct rlimit core{};
  ::getrlimit(RLIMIT_CORE, &core);
  struct sigaction xfsz{};
  ::sigaction(SIGXFSZ, nullptr, &xfsz);
  const std::string text = "dumpable=" + std::to_string(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)) + " core=" +
                           Limit(core.rlim_cur) + "/" + Limit(core.rlim_max) +
                           " xfsz=" + (xfsz.sa_handler == SIG_IGN ? "ignored" : "default") + "\n";
  // Straight to the system: the file is the driver's, not the program's.
  int fd = ::open(g_probeFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t w = ::write(fd, text.data(), text.size());
  (void)w;
  ::close(fd);
}

struct ProbeInstaller {
  ProbeInstaller() {
    const char* f = std::getenv("CVDBRX_CRASH_PROCESS_FILE");
    if (!f || !*f) return;
    g_probeFile = new std::string(f);  // never freed: read at exit
    std::atexit(WriteProcessState);
  }
};

ProbeInstaller g_probe;

}  // namespace
}  // namespace cvtest
