// The holder from the kernel's lock table. A line of /proc/locks:
//   "3: FLOCK  ADVISORY  WRITE 4242 08:02:1311 0 EOF"
// (pid, then the device as hexadecimal major:minor and the inode); a lock
// someone waits for is followed by "3: -> ..." lines, which are waiters,
// and an open-file-description lock shows pid -1.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/os/file_holder.h"

namespace platform {
namespace {

std::string ProcessName(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name.empty() ? "process " + std::to_string(pid) : name + " (pid " + std::to_string(pid) + ")";
}

}  // namespace

std::string FileHolder(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "";
  std::ifstream locks("/proc/locks");
  const long self = long(::getpid());
  for (std::string line; std::getline(locks, line);) {
    std::istringstream in(line);
    std::string number, kind, mode, access, device;
    long pid = 0;
    if (!(in >> number >> kind) || kind == "->") continue;
    if (!(in >> mode >> access >> pid >> device)) continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (inode != st.st_ino || major != ::major(st.st_dev) || minor != ::minor(st.st_dev)) continue;
    if (pid > 0 && pid != self) return ProcessName(pid);
  }
  return "";
}

}  // namespace platform
