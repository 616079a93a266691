#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/env.h"
#include "platform/fault_env.h"
#include "test_support.h"

extern char** environ;

using platform::FaultRule;
using platform::FileOp;
using platform::Mask;
using platform::Status;

namespace {

Status WriteNew(const std::string& path, const std::string& data) {
  std::unique_ptr<platform::File> f;
  Status s = platform::DefaultEnv()->OpenFile(path, platform::kOpenWrite | platform::kOpenCreate | platform::kOpenTruncate, &f);
  if (!s.ok()) return s;
  s = f->WriteAt(0, data.data(), data.size());
  if (s.ok()) s = f->Sync();
  Status c = f->Close();
  return s.ok() ? c : s;
}

// Runs this test program again with extra environment and a filter; returns
// the wait status.
int RunSelf(const std::string& filter, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "CVDBRX_CRASH_", 13) != 0) env.push_back(*e);
  }
  for (const std::string& e : extraEnv) env.push_back(e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filterArg = "--gtest_filter=" + filter;
  char* argv[] = {self.data(), filterArg.data(), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

TEST(FaultEnv, ParsesKindLists) {
  struct Case {
    const char* text;
    bool ok;
    platform::FileOpMask mask;
  } cases[] = {
      {"write", true, Mask(FileOp::kWrite)},
      {"write,rename, truncate", true, Mask(FileOp::kWrite) | Mask(FileOp::kRename) | Mask(FileOp::kTruncate)},
      {"mutating", true, platform::kMutatingOps},
      {"all", true, platform::kAllOps},
      {"write,bogus", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    platform::FileOpMask m = 0;
    EXPECT_EQ(platform::ParseFileOpMask(c.text, &m), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(m, c.mask) << c.text;
    }
  }
}

TEST(FaultEnv, CountsCallsByKind) {
  cvtest::TempDir dir;
  platform::ScopedFaultEnv fault;
  ASSERT_TRUE(WriteNew(dir / "a", "hello").ok());
  ASSERT_TRUE(platform::DefaultEnv()->RenameFile(dir / "a", dir / "b").ok());
  std::string back;
  ASSERT_TRUE(platform::ReadWholeFile(dir / "b", &back).ok());
  EXPECT_EQ(back, "hello");
  ASSERT_TRUE(platform::DefaultEnv()->RemoveFile(dir / "b").ok());
  EXPECT_EQ(fault->Calls(FileOp::kOpen), 2u);
  EXPECT_EQ(fault->Calls(FileOp::kWrite), 1u);
  EXPECT_EQ(fault->Calls(FileOp::kSync), 1u);
  EXPECT_EQ(fault->Calls(FileOp::kRead), 1u);
  EXPECT_EQ(fault->Calls(FileOp::kRename), 1u);
  EXPECT_EQ(fault->Calls(FileOp::kRemove), 1u);
  EXPECT_EQ(fault->Calls(platform::kMutatingOps), 3u);
  EXPECT_EQ(fault->FaultsInjected(), 0u);
}

TEST(FaultEnv, FailsTheNthCallWithTheChosenStatus) {
  struct Case {
    Status status;
    Status::Kind kind;
  } cases[] = {
      {platform::NoSpaceError(), Status::kNoSpace},
      {platform::IoError(), Status::kIoError},
      {platform::PermissionDenied(), Status::kAccessDenied},
  };
  for (const Case& c : cases) {
    cvtest::TempDir dir;
    platform::ScopedFaultEnv fault;
    fault->Arm(platform::FailNth(Mask(FileOp::kWrite), 2, c.status));
    EXPECT_TRUE(WriteNew(dir / "1", "one").ok());
    Status s = WriteNew(dir / "2", "two");
    EXPECT_EQ(s.kind(), c.kind) << s.ToString();
    EXPECT_TRUE(fault->Fired());
    EXPECT_TRUE(WriteNew(dir / "3", "three").ok()) << "a one-shot fault fails one call";
    EXPECT_EQ(fault->FaultsInjected(), 1u);
    EXPECT_EQ(cvtest::ReadFile(dir / "2"), "") << "the failed write wrote nothing";
  }
}

TEST(FaultEnv, PersistentFaultsAndPathFilter) {
  cvtest::TempDir dir;
  platform::ScopedFaultEnv fault;
  FaultRule rule = platform::FailNth(platform::kMutatingOps | Mask(FileOp::kOpen), 1, platform::PermissionDenied(), true);
  rule.pathContains = "locked";
  fault->Arm(rule);
  EXPECT_TRUE(WriteNew(dir / "free1", "x").ok());
  EXPECT_EQ(WriteNew(dir / "locked1", "x").kind(), Status::kAccessDenied);
  EXPECT_EQ(WriteNew(dir / "locked2", "x").kind(), Status::kAccessDenied);
  EXPECT_TRUE(WriteNew(dir / "free2", "x").ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "locked1")) << "a failed open creates nothing";
  EXPECT_EQ(fault->FaultsInjected(), 2u);
  fault->Disarm();
  EXPECT_TRUE(WriteNew(dir / "locked3", "x").ok());
}

TEST(FaultEnv, TornWriteLeavesHalfBehind) {
  cvtest::TempDir dir;
  platform::ScopedFaultEnv fault;
  FaultRule rule = platform::FailNth(Mask(FileOp::kWrite), 1, platform::NoSpaceError());
  rule.tornWrite = true;
  fault->Arm(rule);
  EXPECT_EQ(WriteNew(dir / "t", "12345678").kind(), Status::kNoSpace);
  EXPECT_EQ(cvtest::ReadFile(dir / "t"), "1234");
}

// The atomic whole-file write keeps the old content whole through a failure
// at any of its calls, and reports every failure.
TEST(FaultEnv, AtomicWriteSurvivesAFaultAtEveryCall) {
  cvtest::TempDir dir;
  const std::string path = dir / "settings.ini";
  const std::string oldData(5000, 'o'), newData(7000, 'n');
  int faults = 0;
  for (uint64_t n = 1;; ++n) {
    cvtest::WriteFile(path, oldData);
    platform::ScopedFaultEnv fault;
    fault->Arm(platform::FailNth(platform::kAllOps, n, platform::IoError()));
    Status s = platform::WriteFileAtomically(path, newData);
    if (!fault->Fired()) {
      EXPECT_TRUE(s.ok());
      EXPECT_EQ(cvtest::ReadFile(path), newData);
      break;
    }
    ++faults;
    EXPECT_FALSE(s.ok()) << "fault at call " << n << " reported as success";
    std::string now = cvtest::ReadFile(path);
    EXPECT_TRUE(now == oldData || now == newData) << "call " << n << ": " << now.size() << " bytes";
    ASSERT_LT(n, 100u);
  }
  EXPECT_GE(faults, 5);
}

// A child run of this program: does three writes, a rename and a removal
// through the default Env, which the crash variables replaced before main.
TEST(FaultEnvChild, WritesUnderTheProcessCrashEnv) {
  const char* dir = std::getenv("CVDBRX_FAULT_CHILD_DIR");
  if (!dir) GTEST_SKIP() << "only run by the crash-point tests";
  ASSERT_NE(platform::ProcessCrashEnv(), nullptr);
  std::string d = dir;
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(WriteNew(d + "/w" + std::to_string(i), "x").ok());
  ASSERT_TRUE(platform::DefaultEnv()->RenameFile(d + "/w1", d + "/renamed").ok());
  ASSERT_TRUE(platform::DefaultEnv()->RemoveFile(d + "/w2").ok());
}

TEST(FaultEnv, EnvironmentCrashPointKillsTheProcess) {
  const std::string filter = "FaultEnvChild.WritesUnderTheProcessCrashEnv";
  // Without a crash point the child counts its calls: 3 writes, 1 rename, 1 removal.
  {
    cvtest::TempDir dir;
    int st = RunSelf(filter, {"CVDBRX_FAULT_CHILD_DIR=" + dir.path(), "CVDBRX_CRASH_AT=0",
                              "CVDBRX_CRASH_COUNT_FILE=" + dir.path() + "count"});
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(cvtest::ReadFile(dir / "count"), "5\n");
  }
  struct Case {
    const char* at;
    const char* kinds;
    bool after;
    std::vector<const char*> present, absent;
  } cases[] = {
      {"2", nullptr, false, {"w1", "w2"}, {"w3", "renamed"}},  // w2 created, its write not made
      {"4", nullptr, false, {"w1", "w2", "w3"}, {"renamed"}},
      {"4", nullptr, true, {"renamed", "w2", "w3"}, {"w1"}},
      {"1", "rename,remove", false, {"w1", "w2", "w3"}, {"renamed"}},
      {"2", "rename,remove", true, {"renamed", "w3"}, {"w1", "w2"}},
  };
  for (const Case& c : cases) {
    cvtest::TempDir dir;
    std::vector<std::string> env = {"CVDBRX_FAULT_CHILD_DIR=" + dir.path(), std::string("CVDBRX_CRASH_AT=") + c.at,
                                    "CVDBRX_CRASH_COUNT_FILE=" + dir.path() + "count"};
    if (c.kinds) env.push_back(std::string("CVDBRX_CRASH_KINDS=") + c.kinds);
    if (c.after) env.push_back("CVDBRX_CRASH_AFTER=1");
    int st = RunSelf(filter, env);
    std::string what = std::string(c.at) + (c.kinds ? c.kinds : "") + (c.after ? " after" : "");
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << what << ": " << st;
    EXPECT_FALSE(std::filesystem::exists(dir / "count")) << "a killed run writes no count";
    for (const char* p : c.present) EXPECT_TRUE(std::filesystem::exists(dir / p)) << what << ": " << p;
    for (const char* p : c.absent) EXPECT_FALSE(std::filesystem::exists(dir / p)) << what << ": " << p;
  }
  // A crash point past the run's last call lets it finish.
  cvtest::TempDir dir;
  int st = RunSelf(filter, {"CVDBRX_FAULT_CHILD_DIR=" + dir.path(), "CVDBRX_CRASH_AT=6"});
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

// Temporaries are counted and faulted like opens, under the name they get
// short of its random part, and their writes pass through the rules; the
// access match is an attribute call.
TEST(FaultEnv, TemporariesAndAccessMatchesAreCountedAndFaulted) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "t.dbf", "table");
  platform::FaultEnv env(platform::PosixEnv());
  FaultRule rule = platform::FailNth(Mask(FileOp::kOpen), 1, platform::NoSpaceError());
  rule.pathContains = "t.dbf.";
  env.Arm(rule);
  std::unique_ptr<platform::File> f;
  EXPECT_EQ(env.CreateTempFile(dir.path(), "t.dbf.", &f).kind(), Status::kNoSpace);
  ASSERT_TRUE(env.CreateTempFile(dir.path(), "t.dbf.", &f).ok());
  EXPECT_EQ(env.Calls(FileOp::kOpen), 2u);

  env.Arm(platform::FailNth(Mask(FileOp::kWrite), 1, platform::IoError()));
  EXPECT_EQ(f->WriteAt(0, "x", 1).kind(), Status::kIoError);
  env.Arm(platform::FailNth(Mask(FileOp::kAttributes), 1, platform::PermissionDenied()));
  EXPECT_EQ(env.MatchAccess(f.get(), dir / "t.dbf").kind(), Status::kAccessDenied);
  EXPECT_TRUE(env.MatchAccess(f.get(), dir / "t.dbf").ok());
  EXPECT_EQ(env.Calls(FileOp::kAttributes), 2u);
}
