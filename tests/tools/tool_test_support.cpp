#include "tool_test_support.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "test_support.h"

namespace cvtest {

std::string HostProgram() {
  const char* other = std::getenv("CVDBRX_TEST_HOST_PROGRAM");
  return other && *other ? other : BuildDir() + "/bin/cvdbrx";
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

RunResult RunShell(const std::string& command) {
  TempDir tmp;
  std::string errFile = tmp / "stderr";
  RunResult r;
  FILE* p = ::popen((command + " 2>" + Quote(errFile)).c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = ::pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = ReadFile(errFile);
  return r;
}

}  // namespace cvtest
