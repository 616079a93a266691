// What ships holds none of the fault and crash machinery: the host program
// and the libraries neither contain it nor react to its variables (nor set
// the test key rounds), and a pack run under them still makes its data
// durable.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/crypto.h"
#include "engine/index.h"
#include "engine/table.h"
#include "host_run.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace reltest;

namespace {

const char* const kShipped[] = {"bin/cvdbrx", "lib/libcvdbrx.so", "lib/libcvplatform.so", "lib/libcvengine.so"};
// Texts only the fault machinery has: its variables and its class names
// (kept in the symbol tables and debug information).
const char* const kMachinery[] = {"CVDBRX_CRASH_", "FaultEnv", "PowerLossEnv", "CrashEnvInstaller"};

std::vector<std::string> CrashVariables(const std::string& at, const std::string& countFile) {
  return {"CVDBRX_CRASH_AT=" + at, "CVDBRX_CRASH_NO_SYNC=1", "CVDBRX_CRASH_NO_SLEEP=1", "CVDBRX_CRASH_POWER_LOSS=1",
          "CVDBRX_CRASH_KINDS=all", "CVDBRX_CRASH_COUNT_FILE=" + countFile};
}

std::string CopyTable(const cvtest::TempDir& dir, const std::string& table) {
  for (const char* ext : {".dbf", ".cdx"}) {
    fs::copy_file(std::string(CVDBRX_FIXTURES_DIR) + "/xbase/" + table + ext, dir / (table + ext));
  }
  return dir / (table + ".dbf");
}

// Syncs of files and directories in an strace log.
int Syncs(const std::string& log) {
  int n = 0;
  for (const std::string& line : cvtest::SplitLines(log)) {
    if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos) ++n;
  }
  return n;
}

TEST(ShippedBuild, HoldsNoFaultMachinery) {
  for (const char* file : kShipped) {
    const std::string bytes = cvtest::ReadFile(std::string(CVDBRX_BUILD_DIR) + "/" + file);
    ASSERT_FALSE(bytes.empty()) << file;
    for (const char* text : kMachinery) EXPECT_EQ(bytes.find(text), std::string::npos) << file << " holds " << text;
  }
  // The crash tests' copy of the program has it, so the scan finds it where it is.
  const std::string test = cvtest::ReadFile(HostProgram());
  for (const char* text : kMachinery) EXPECT_NE(test.find(text), std::string::npos) << text;
  // The engine calls that set test key rounds and the threaded build path on
  // small tables: the engine has them, but only test programs call them (the
  // names are in a caller's dynamic symbols).
  for (const char* call : {"UseKeyDerivationRounds", "UseThreadedBuildRecords"}) {
    for (const char* file : {"bin/cvdbrx", "lib/libcvdbrx.so"}) {
      const std::string bytes = cvtest::ReadFile(std::string(CVDBRX_BUILD_DIR) + "/" + file);
      EXPECT_EQ(bytes.find(call), std::string::npos) << file << " calls " << call;
    }
    EXPECT_NE(test.find(call), std::string::npos) << call;
  }
}

TEST(ShippedBuild, IgnoresTheCrashVariables) {
  cvtest::TempDir dir;
  const std::string countFile = dir / "count";
  // The test copy obeys them: killed at its first file call.
  {
    HostRun run;
    run.args = {"table", "pack", CopyTable(dir, "C18")};
    run.env = CrashVariables("1", countFile);
    HostResult r = RunHost(run);
    EXPECT_TRUE(r.killed(SIGKILL)) << r.Describe();
  }
  // The shipped program does its work and syncs it, as without them (a
  // count-only crash point with syncs off is what once made a run skip
  // every sync and still report success).
  cvtest::TempDir plain, under;
  int syncs[2] = {0, 0};
  std::string packed[2];
  // strace counts the syncs where it is installed and may trace.
  const bool traced = cvtest::OnPath("strace") && std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0;
  for (int i = 0; i < 2; ++i) {
    const cvtest::TempDir& d = i == 0 ? plain : under;
    HostRun run;
    run.shipped = true;
    run.args = {"table", "pack", CopyTable(d, "C18")};
    if (i == 1) run.env = CrashVariables("0", countFile);
    const std::string log = d / "strace.log";
    if (traced) {
      run.launcher = {"strace", "-f", "-qq", "-e", "trace=fsync,fdatasync", "-o", log};
      // LeakSanitizer cannot work under ptrace; the other checks still run.
      const char* asan = std::getenv("ASAN_OPTIONS");
      run.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
    }
    HostResult r = RunHost(run);
    ASSERT_TRUE(r.exited && r.code == 0) << r.Describe();
    packed[i] = cvtest::ReadFile(d / "C18.dbf").substr(32);  // past the header's date of the pack
    if (traced) syncs[i] = Syncs(cvtest::ReadFile(log));
  }
  EXPECT_FALSE(fs::exists(countFile)) << "the shipped program wrote the crash count";
  EXPECT_EQ(packed[0], packed[1]);
  if (!traced) GTEST_SKIP() << "strace cannot run here: syncs not counted";
  EXPECT_GT(syncs[0], 0);
  EXPECT_EQ(syncs[1], syncs[0]) << "syncs with the crash variables set";
}

// The test key rounds are the test copy's alone: the shipped program writes
// an encrypted table's new index with the shipped rounds whatever the
// variable says.
TEST(ShippedBuild, WritesEncryptedFilesWithTheShippedKeyRounds) {
  const std::string key = "Qz7Lm2Xc9Vb4Nk8R";
  for (bool shipped : {true, false}) {
    cvtest::TempDir dir;
    engine::Options o;
    o.key = key;
    o.encrypt = true;
    std::unique_ptr<engine::Table> t;
    ASSERT_EQ(engine::Table::Create(dir / "T.dbf", 0x30, {{"NAME", 'C', 8}}, o, &t), engine::kOk);
    for (const char* name : {"ANN", "BOB", "CY"}) {
      std::string r = t->BlankRecord();
      t->PutField(&r, 0, name);
      ASSERT_EQ(t->Append(r), engine::kOk);
    }
    ASSERT_EQ(t->Delete(), engine::kOk);
    std::unique_ptr<engine::Index> ix;
    ASSERT_EQ(engine::Index::Create(t.get(), "", {{"NAME", "NAME", "", false, true, false}}, &ix), engine::kOk);
    ix.reset();
    ASSERT_EQ(t->Close(), engine::kOk);
    HostRun run;
    run.shipped = shipped;
    run.args = {"table", "pack", dir / "T.dbf"};
    run.env = {"CVDBRX_ENCRYPTION_KEY=" + key, "CVDBRX_CRASH_KEY_ROUNDS=3"};
    HostResult r = RunHost(run);
    ASSERT_TRUE(r.exited && r.code == 0) << r.Describe();
    const std::string cdx = cvtest::ReadFile(dir / "T.cdx");
    ASSERT_GE(cdx.size(), engine::kCryptoBlockSize);
    const uint32_t rounds = uint32_t(uint8_t(cdx[8])) | uint32_t(uint8_t(cdx[9])) << 8 |
                            uint32_t(uint8_t(cdx[10])) << 16 | uint32_t(uint8_t(cdx[11])) << 24;
    EXPECT_EQ(rounds, shipped ? engine::kKeyDerivationRounds : 3u) << (shipped ? "shipped" : "test copy");
  }
}

}  // namespace
