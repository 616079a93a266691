// Running the built host program and reading what it printed.
#pragma once

#include <string>

namespace cvtest {

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs a shell command line; stdout and stderr are captured apart.
RunResult RunShell(const std::string& command);

inline std::string BuildDir() { return CVDBRX_BUILD_DIR; }
// The host program the tests run: this build's, or the one
// CVDBRX_TEST_HOST_PROGRAM names (the Windows build's, under wine).
std::string HostProgram();
#ifdef _WIN32
inline std::string TaskLibraryFile() { return BuildDir() + "/bin/cvdbrx.dll"; }
#else
inline std::string TaskLibraryFile() { return BuildDir() + "/lib/libcvdbrx.so"; }
#endif

// The log detail line a run of the host program gives for want of a
// display ("    --Main program not looked for: ..."): the tests run without
// one; empty for the Windows program, which always looks.
std::string RunNoDisplayDetail();
// A path with '\\' as '/' and the other way round: the Windows program
// shows and writes paths with '\\'.
std::string Slashed(std::string path);
std::string Backslashed(std::string path);

// Single-quoted for the shell.
std::string Quote(const std::string& s);

// What `sample-install DIR ARGS` writes, at dir (an empty directory, its
// path ending in '/'). The host program writes each ARGS once a process,
// into a folder of the process; later calls copy that installation, whose
// bytes name its own directory only in the main settings file. Encrypted
// copies share one key. Not for tests of sample-install itself.
// Encrypted ones (ARGS with --encrypt) are written by the Linux build: by its
// test copy of the program with kSampleKeyRounds key derivation rounds a
// file, or with shippedRounds by its program with the shipped rounds. The
// program under test opens each file with the rounds it records; the
// shipped 20,000 cost 28 ms a file each time one opens (far more under the
// sanitizers and wine). WindowsHost.SameBytesAsTheLinuxBuild checks what
// the Windows program writes with --encrypt.
RunResult SampleInstallation(const std::string& dir, const std::string& args, bool shippedRounds = false);
constexpr int kSampleKeyRounds = 10;

}  // namespace cvtest
