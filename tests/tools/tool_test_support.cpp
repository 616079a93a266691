#include "tool_test_support.h"

#include <algorithm>
#include <utility>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "test_support.h"

namespace cvtest {

std::string HostProgram() {
  const char* other = std::getenv("CVDBRX_TEST_HOST_PROGRAM");
  return other && *other ? other : BuildDir() + "/bin/cvdbrx";
}

std::string RunNoDisplayDetail() {
  const char* other = std::getenv("CVDBRX_TEST_HOST_PROGRAM");
  if ((other && *other) || NoDisplayNotice().empty()) return std::string();
  return "    --" + NoDisplayNotice();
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

std::string Slashed(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

namespace {

// The program under test is the Windows build's (under wine).
bool WindowsProgram() {
  const char* other = std::getenv("CVDBRX_TEST_HOST_PROGRAM");
  return other && *other;
}

bool Encrypted(const std::string& args) { return (" " + args + " ").find(" --encrypt ") != std::string::npos; }

// Who writes a sample: the program under test, or for an encrypted one the
// Linux build's program or its test copy with few key derivation rounds.
std::string SampleWriter(const std::string& args, bool shippedRounds) {
  if (!Encrypted(args)) return Quote(HostProgram());
  if (shippedRounds) return Quote(BuildDir() + "/bin/cvdbrx");
  return "CVDBRX_CRASH_KEY_ROUNDS=" + std::to_string(kSampleKeyRounds) + " " + Quote(BuildDir() + "/bin/cvdbrx-crash");
}

}  // namespace

RunResult SampleInstallation(const std::string& dir, const std::string& args, bool shippedRounds) {
  namespace fs = std::filesystem;
  // Written ones by their arguments; the folder goes with the process.
  static TempDir written;
  static std::map<std::string, std::string> roots;
  std::string& root = roots[(shippedRounds ? "shipped rounds " : "") + args];
  if (root.empty() || !fs::exists(root + "Corvantis.ini")) {
    root = written / (std::to_string(roots.size()) + "/");
    fs::create_directories(root);
    RunResult r = RunShell("env -u CVDBRX_ENCRYPTION_KEY " + SampleWriter(args, shippedRounds) + " sample-install " + Quote(root) +
                           " " + args);
    if (r.exitCode != 0) {
      root.clear();
      return r;
    }
  }
  RunResult r;
  std::error_code ec;
  fs::copy(root, dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    r.err = "cannot copy " + root + " to " + dir + ": " + ec.message();
    return r;
  }
  const std::string settings = dir + "Corvantis.ini";
  std::string text = ReadFile(settings);
  // The Windows program writes the paths with its own separator, and is
  // given them so in one the Linux build's test copy wrote.
  const bool windowsForm = text.find(Backslashed(root)) != std::string::npos || (Encrypted(args) && WindowsProgram());
  const std::string from = text.find(root) != std::string::npos ? root : Backslashed(root);
  const std::string to = windowsForm ? Backslashed(dir) : dir;
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  WriteFile(settings, text);
  r.exitCode = 0;
  return r;
}

}  // namespace cvtest
