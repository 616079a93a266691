// What the host program does to its own process: a run with a secret
// configured cannot be dumped, and a file-size limit fails a write as a full
// disk does instead of killing the run. Seen from outside, through the crash
// tests' copy of the program (its state at exit told by
// CVDBRX_CRASH_PROCESS_FILE) and the system's prlimit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "crash_harness.h"
#include "host_run.h"
#include "test_support.h"

using namespace reltest;

namespace {

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += "\n  " + x;
  return s;
}

TEST(HostProcess, NoCoreDumpOfARunWithASecretConfigured) {
  // The runs take this process's environment: no secret in it but the cases'.
  ::unsetenv("CVDBRX_ENCRYPTION_KEY");
  ::unsetenv("CVDBRX_QUICKBASE_APP_TOKEN");
  cvtest::TempDir dir;
  const std::string install = dir / "install/";
  ASSERT_TRUE(RunHost({"sample-install", install, "--records", "2"}).exited);
  // The child may dump as far as this process may let it (its hard limit).
  struct rlimit core{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
  const std::string hard = core.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(core.rlim_max);
  const std::string allowed = "dumpable=1 core=" + hard + "/" + hard + " xfsz=ignored\n";
  const std::string refused = "dumpable=0 core=0/0 xfsz=ignored\n";

  struct Case {
    const char* what;
    std::string conf;                // added to cvdbrx.conf
    std::vector<std::string> env;    // of the run
    std::vector<std::string> extra;  // global options
    std::string state;
  } cases[] = {
      {"no secret", "", {}, {}, allowed},
      {"a key in the configuration", "[Engine]\nEncryptionKey=ABCDEFGHIJKLMNOP\n", {}, {}, refused},
      {"a key in the environment", "", {"CVDBRX_ENCRYPTION_KEY=ABCDEFGHIJKLMNOP"}, {}, refused},
      {"a usage report token", "[QuickBase]\nAppToken=b2k9xq7mzp4rt8wn3cvh6jd5fya\n", {}, {}, refused},
      {"a key, and support asked for dumps", "[Engine]\nEncryptionKey=ABCDEFGHIJKLMNOP\n", {},
       {"--core-dumps", "allow"}, allowed},
  };
  const std::string conf = cvtest::ReadFile(install + "cvdbrx.conf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cvtest::WriteFile(install + "cvdbrx.conf", conf + c.conf);
    HostRun run;
    run.launcher = {"prlimit", "--core=" + hard + ":" + hard};
    run.args = c.extra;
    for (const char* a : {"--install-dir", install.c_str(), "check"}) run.args.push_back(a);
    run.env = {"CVDBRX_CRASH_PROCESS_FILE=" + (dir / "state")};
    // A sanitized build's run-time would turn core files off itself.
    const char* asan = std::getenv("ASAN_OPTIONS");
    run.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":disable_coredump=0");
    for (const std::string& e : c.env) run.env.push_back(e);
    ::unlink((dir / "state").c_str());
    HostResult r = RunHost(run);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(cvtest::ReadFile(dir / "state"), c.state);
  }
}

// The journal phase rewrites a journal larger than the limit: the write
// fails with no space, the journal stays as it was, the rest of the run is
// done and its log entry written, and a next run without the limit
// completes the work.
TEST(HostProcess, AFileSizeLimitFailsAWriteAsAFullDiskDoes) {
  CrashHarness h(TuneUpScenario());
  const std::string shared = SharedTuneUpPreparation();
  ASSERT_TRUE(shared.empty() ? h.Prepare() : h.Load(shared)) << h.error();
  // ARCHIVE.jn1 (230 KB) cannot be copied whole; every table, the log and
  // the other journals fit.
  HostResult r = h.RunUnder({"prlimit", "--fsize=131072"});
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(r.code, 5) << r.Describe();
  const std::string log = cvtest::ReadFile(h.dir() + "Common/CLTUNEUP.TXT");
  EXPECT_NE(log.find("----Clientra files partially updated"), std::string::npos) << log;
  EXPECT_NE(log.find("ARCHIVE.jn1"), std::string::npos) << log;
  EXPECT_NE(log.find("disk full"), std::string::npos) << log;
  std::vector<std::string> problems = h.CheckAndComplete();
  EXPECT_TRUE(problems.empty()) << Join(problems);
}

}  // namespace
