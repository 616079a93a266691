/*
 * Checks the wrappers that other tests put between code and the file system: FaultEnv counts calls
 * by kind, fails chosen ones or kills the process at one, and PowerLossEnv takes back what no sync
 * made durable. Some tests install a wrapper as the default Env, others call it directly, and both
 * compare counters and Status kinds with the files on disk. Crash tests need a process that may
 * die, so they start this program again with extra environment variables or run a function in a
 * child; the parent then inspects the directory left behind.
 */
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

#include "crash_host/crash_installer.h"
#include "fault_env.h"
#include "killed_child.h"
#include "power_loss_env.h"
#include "platform/os/env.h"
#include "test_support.h"

// POSIX leaves it to the program to declare this array, which ends with a null pointer.
extern char** environ;

using cvtest::FaultRule;
using cvtest::FileOp;
using cvtest::Mask;
using platform::Status;

namespace {

// Makes one open, one write, one sync and one close through whichever Env is the default at that
// moment. Tests here rely on those numbers when they choose which call is to fail.
Status WriteNew(const std::string& path, const std::string& data) {
  std::unique_ptr<platform::File> f;
  Status s = platform::DefaultEnv()->OpenFile(path, platform::kOpenWrite | platform::kOpenCreate | platform::kOpenTruncate, &f);
  if (!s.ok()) return s;
  s = f->WriteAt(0, data.data(), data.size());
  if (s.ok()) s = f->Sync();
  // Close runs even after a failed write or sync. The earlier error wins, and a failure to close
  // is returned only when nothing failed before it.
  Status c = f->Close();
  return s.ok() ? c : s;
}

// Runs this test program again with extra environment and a filter; returns
// the wait status.
int RunSelf(const std::string& filter, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // 13 is the length of "CVDBRX_CRASH_". Crash settings that this process was started with are
    // dropped, so they cannot mix with those in extraEnv.
    if (std::strncmp(*e, "CVDBRX_CRASH_", 13) != 0) env.push_back(*e);
  }
  for (const std::string& e : extraEnv) env.push_back(e);
  // The pointers lead into the strings of env, so env must not change from here until the child
  // has been started.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The link names the running binary whatever argv[0] or the working directory is.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filterArg = "--gtest_filter=" + filter;
  char* argv[] = {self.data(), filterArg.data(), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  // Descriptor 1 goes to /dev/null, so the child's gtest report does not mix with this one; its
  // stderr is left as it is.
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  // Without a child there is no wait status. On Linux -1 satisfies neither WIFEXITED nor
  // WIFSIGNALED, because its low seven bits are 0x7f, so callers see a failure in both kinds of
  // check.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

// A blank after a comma is skipped. One unknown word fails the whole list, and so does an empty
// list.
TEST(FaultEnv, ParsesKindLists) {
  struct Case {
    const char* text;
    bool ok;
    cvtest::FileOpMask mask;
  } cases[] = {
      {"write", true, Mask(FileOp::kWrite)},
      {"write,rename, truncate", true, Mask(FileOp::kWrite) | Mask(FileOp::kRename) | Mask(FileOp::kTruncate)},
      {"mutating", true, cvtest::kMutatingOps},
      {"all", true, cvtest::kAllOps},
      {"write,bogus", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    cvtest::FileOpMask m = 0;
    EXPECT_EQ(cvtest::ParseFileOpMask(c.text, &m), c.ok) << c.text;
    // The mask is compared only after success, so the test makes no promise about its content
    // after a failed parse.
    if (c.ok) {
      EXPECT_EQ(m, c.mask) << c.text;
    }
  }
}

TEST(FaultEnv, CountsCallsByKind) {
  cvtest::TempDir dir;
  cvtest::ScopedFaultEnv fault;
  ASSERT_TRUE(WriteNew(dir / "a", "hello").ok());
  ASSERT_TRUE(platform::DefaultEnv()->RenameFile(dir / "a", dir / "b").ok());
  std::string back;
  ASSERT_TRUE(platform::ReadWholeFile(dir / "b", &back).ok());
  EXPECT_EQ(back, "hello");
  ASSERT_TRUE(platform::DefaultEnv()->RemoveFile(dir / "b").ok());
  // One open comes from WriteNew and one from ReadWholeFile.
  EXPECT_EQ(fault->Calls(FileOp::kOpen), 2u);
  EXPECT_EQ(fault->Calls(FileOp::kWrite), 1u);
  EXPECT_EQ(fault->Calls(FileOp::kSync), 1u);
  EXPECT_EQ(fault->Calls(FileOp::kRead), 1u);
  EXPECT_EQ(fault->Calls(FileOp::kRename), 1u);
  EXPECT_EQ(fault->Calls(FileOp::kRemove), 1u);
  // A mask of several kinds gives their sum: 1 write + 1 rename + 1 removal = 3. Opens, syncs and
  // reads are not among the mutating kinds.
  EXPECT_EQ(fault->Calls(cvtest::kMutatingOps), 3u);
  EXPECT_EQ(fault->FaultsInjected(), 0u);
}

TEST(FaultEnv, FailsTheNthCallWithTheChosenStatus) {
  struct Case {
    Status status;
    Status::Kind kind;
  } cases[] = {
      {cvtest::NoSpaceError(), Status::kNoSpace},
      {cvtest::IoError(), Status::kIoError},
      {cvtest::PermissionDenied(), Status::kAccessDenied},
  };
  for (const Case& c : cases) {
    cvtest::TempDir dir;
    cvtest::ScopedFaultEnv fault;
    // Each WriteNew makes one write, so write 1 belongs to file "1" and write 2, the one that
    // fails, to file "2". The rule is then used up and file "3" goes through.
    fault->Arm(cvtest::FailNth(Mask(FileOp::kWrite), 2, c.status));
    EXPECT_TRUE(WriteNew(dir / "1", "one").ok());
    Status s = WriteNew(dir / "2", "two");
    EXPECT_EQ(s.kind(), c.kind) << s.ToString();
    EXPECT_TRUE(fault->Fired());
    EXPECT_TRUE(WriteNew(dir / "3", "three").ok()) << "a one-shot fault fails one call";
    EXPECT_EQ(fault->FaultsInjected(), 1u);
    // The open comes before the write and succeeded, so the file was created and stayed empty.
    EXPECT_EQ(cvtest::ReadFile(dir / "2"), "") << "the failed write wrote nothing";
  }
}

TEST(FaultEnv, PersistentFaultsAndPathFilter) {
  cvtest::TempDir dir;
  cvtest::ScopedFaultEnv fault;
  // The last argument makes the rule persist from its first matching call on. kOpen is added by
  // hand because the mutating kinds do not include it.
  FaultRule rule = cvtest::FailNth(cvtest::kMutatingOps | Mask(FileOp::kOpen), 1, cvtest::PermissionDenied(), true);
  rule.pathContains = "locked";
  fault->Arm(rule);
  EXPECT_TRUE(WriteNew(dir / "free1", "x").ok());
  EXPECT_EQ(WriteNew(dir / "locked1", "x").kind(), Status::kAccessDenied);
  EXPECT_EQ(WriteNew(dir / "locked2", "x").kind(), Status::kAccessDenied);
  EXPECT_TRUE(WriteNew(dir / "free2", "x").ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "locked1")) << "a failed open creates nothing";
  // Each "locked" WriteNew stops at its open and makes no further call, which gives one fault per
  // file. The "free" files do not match the filter.
  EXPECT_EQ(fault->FaultsInjected(), 2u);
  fault->Disarm();
  EXPECT_TRUE(WriteNew(dir / "locked3", "x").ok());
}

// Rules side by side, each with its own count; path filters match without
// regard to case, and a rename by either of its names.
TEST(FaultEnv, RulesSideBySideMatchPathsWithoutCase) {
  cvtest::TempDir dir;
  ASSERT_TRUE(WriteNew(dir / "held.txt", "x").ok());
  ASSERT_TRUE(WriteNew(dir / "a", "x").ok());
  cvtest::ScopedFaultEnv fault;
  fault->Arm(cvtest::Refuse(Mask(FileOp::kRemove), "HELD", cvtest::PermissionDenied()));
  // AddRule keeps the rule that Arm set: the removal of held.txt is still refused after this.
  fault->AddRule(cvtest::Refuse(Mask(FileOp::kRename), "target", cvtest::SharingViolation()));
  // Fetched after the fault Env was installed, so the calls below go through it.
  platform::Env* env = platform::DefaultEnv();
  EXPECT_EQ(env->RemoveFile(dir / "held.txt").kind(), Status::kAccessDenied);
  EXPECT_EQ(env->RenameFile(dir / "a", dir / "TARGET.x").kind(), Status::kSharingViolation);
  EXPECT_EQ(env->RemoveFile(dir / "held.txt").kind(), Status::kAccessDenied) << "refusals persist";
  // The same source was refused a moment ago because of its destination; now neither name contains
  // "target".
  EXPECT_TRUE(env->RenameFile(dir / "a", dir / "b").ok());
  // Two refused removals and one refused rename; the rename that went through adds nothing.
  EXPECT_EQ(fault->FaultsInjected(), 3u);
  fault->Disarm();
  EXPECT_TRUE(env->RemoveFile(dir / "held.txt").ok());
}

TEST(FaultEnv, TornWriteLeavesHalfBehind) {
  cvtest::TempDir dir;
  cvtest::ScopedFaultEnv fault;
  FaultRule rule = cvtest::FailNth(Mask(FileOp::kWrite), 1, cvtest::NoSpaceError());
  rule.tornWrite = true;
  fault->Arm(rule);
  EXPECT_EQ(WriteNew(dir / "t", "12345678").kind(), Status::kNoSpace);
  // Half of the 8 bytes, the first 4, reach the file before the error is returned.
  EXPECT_EQ(cvtest::ReadFile(dir / "t"), "1234");
}

// The atomic whole-file write keeps the old content whole through a failure
// at any of its calls, and reports every failure.
TEST(FaultEnv, AtomicWriteSurvivesAFaultAtEveryCall) {
  cvtest::TempDir dir;
  const std::string path = dir / "settings.ini";
  const std::string oldData(5000, 'o'), newData(7000, 'n');
  int faults = 0;
  // Round n fails the nth call of any kind. The first round that ends without reaching its nth
  // call has a clean run, and by then each earlier call has been failed once.
  for (uint64_t n = 1;; ++n) {
    cvtest::WriteFile(path, oldData);
    // Installed after the old content is in place, so the setup cannot use up any of the counted
    // calls.
    cvtest::ScopedFaultEnv fault;
    fault->Arm(cvtest::FailNth(cvtest::kAllOps, n, cvtest::IoError()));
    Status s = platform::WriteFileAtomically(path, newData);
    if (!fault->Fired()) {
      EXPECT_TRUE(s.ok());
      EXPECT_EQ(cvtest::ReadFile(path), newData);
      break;
    }
    ++faults;
    EXPECT_FALSE(s.ok()) << "fault at call " << n << " reported as success";
    std::string now = cvtest::ReadFile(path);
    // A fault that strikes once the new file is in place may leave the new content, so either
    // version is accepted, but never a mixture. The different lengths and letters would give a
    // mixture away.
    EXPECT_TRUE(now == oldData || now == newData) << "call " << n << ": " << now.size() << " bytes";
    // Ends the test if the fault keeps firing, since the loop has no other upper bound.
    ASSERT_LT(n, 100u);
  }
  // Guards against a pass that proves little: at least five calls must have been failed.
  EXPECT_GE(faults, 5);
}

// A child run of this program: does three writes, a rename and a removal
// through the default Env, which the crash variables replaced before main.
TEST(FaultEnvChild, WritesUnderTheProcessCrashEnv) {
  // An ordinary run of the whole program comes through here too and skips, because only RunSelf's
  // callers set this variable.
  const char* dir = std::getenv("CVDBRX_FAULT_CHILD_DIR");
  if (!dir) GTEST_SKIP() << "only run by the crash-point tests";
  // Without this check a child whose crash variables had no effect would finish normally and look
  // like one that was never told to crash.
  ASSERT_NE(cvtest::ProcessCrashEnv(), nullptr);
  std::string d = dir;
  // The order fixes the call numbers the crash points use: writes 1 to 3, rename 4, removal 5.
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(WriteNew(d + "/w" + std::to_string(i), "x").ok());
  ASSERT_TRUE(platform::DefaultEnv()->RenameFile(d + "/w1", d + "/renamed").ok());
  ASSERT_TRUE(platform::DefaultEnv()->RemoveFile(d + "/w2").ok());
}

TEST(FaultEnv, EnvironmentCrashPointKillsTheProcess) {
  const std::string filter = "FaultEnvChild.WritesUnderTheProcessCrashEnv";
  // Without a crash point the child counts its calls: 3 writes, 1 rename, 1 removal.
  {
    cvtest::TempDir dir;
    // CVDBRX_CRASH_AT=0 never kills and only counts. The child makes opens and syncs too, but the
    // expected total of 5 leaves them out.
    int st = RunSelf(filter, {"CVDBRX_FAULT_CHILD_DIR=" + dir.path(), "CVDBRX_CRASH_AT=0",
                              "CVDBRX_CRASH_COUNT_FILE=" + dir.path() + "count"});
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(cvtest::ReadFile(dir / "count"), "5\n");
  }
  // One crash point and the files it must leave. With "rename,remove" the writes do not count, so
  // call 1 is the rename and call 2 the removal. Killing after call 2 leaves "renamed" and w3,
  // since w1 has moved and w2 is gone.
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
    // SIGKILL cannot be caught, so no destructor or exit handler of the child runs, just as in a
    // real crash.
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << what << ": " << st;
    EXPECT_FALSE(std::filesystem::exists(dir / "count")) << "a killed run writes no count";
    for (const char* p : c.present) EXPECT_TRUE(std::filesystem::exists(dir / p)) << what << ": " << p;
    for (const char* p : c.absent) EXPECT_FALSE(std::filesystem::exists(dir / p)) << what << ": " << p;
  }
  // A crash point past the run's last call lets it finish.
  cvtest::TempDir dir;
  // The run makes only 5 counted calls, so call 6 is never reached.
  int st = RunSelf(filter, {"CVDBRX_FAULT_CHILD_DIR=" + dir.path(), "CVDBRX_CRASH_AT=6"});
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

// A crash point kills before its call, after it, or with the first half of
// a write on disk; with a power cut, what no sync made durable goes back
// first. A torn-write point at a call that is no write dies before it.
TEST(FaultEnv, CrashPointsKillBeforeAfterOrInTheMiddleOfAWrite) {
  using cvtest::CrashAt;
  struct Case {
    CrashAt at;
    bool cut;
    const char* left;
  } cases[] = {
      {CrashAt::kBefore, false, "12d bytes"},   {CrashAt::kAfter, false, "NEWBYTESs"},
      {CrashAt::kTornWrite, false, "NEWBbytes"}, {CrashAt::kAfter, true, "12d bytes"},  // the synced write stays
      {CrashAt::kTornWrite, true, "12d bytes"},
  };
  for (const Case& c : cases) {
    cvtest::TempDir dir;
    cvtest::WriteFile(dir / "f", "old bytes");
    const std::string died = cvtest::RunKilledChild("", [&] {
      // env lies on top of power, so a call is counted first and then recorded below. The crash
      // point gets the pointer to power only in the cases with a power cut.
      cvtest::PowerLossEnv power(platform::SystemEnv());
      // Data already written survives the death of a process in the system's cache, so the parent
      // reads the same bytes with or without a real sync.
      power.SetSkipRealSync(true);
      cvtest::FaultEnv env(&power);
      // The sync between the two writes is not a mutating call, so call 2 is the second write.
      env.SetCrashPoint({cvtest::kMutatingOps, 2, c.at, "", c.cut ? &power : nullptr});
      std::unique_ptr<platform::File> f;
      if (!env.OpenFile(dir / "f", platform::kOpenReadWrite, &f).ok()) return;
      f->WriteAt(0, "12", 2);  // the first counted call
      f->Sync();
      // Before this write the file reads "12d bytes". All 8 bytes give "NEWBYTES" plus the old
      // last "s"; the first half, 4 bytes, gives "NEWB" plus "bytes". With a power cut the file
      // goes back to "12d bytes", the state of the last sync.
      f->WriteAt(0, "NEWBYTES", 8);
    });
    const std::string what = std::to_string(int(c.at)) + (c.cut ? ", power cut" : "");
    EXPECT_EQ(died, "") << what;
    EXPECT_EQ(cvtest::ReadFile(dir / "f"), c.left) << what;
  }
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "a", "a");
  const std::string died = cvtest::RunKilledChild("", [&] {
    cvtest::FaultEnv env(platform::SystemEnv());
    // A rename has no first half, so the process dies before the call: "a" is still there and "b"
    // never appears.
    env.SetCrashPoint({Mask(FileOp::kRename), 1, CrashAt::kTornWrite, "", nullptr});
    env.RenameFile(dir / "a", dir / "b");
  });
  EXPECT_EQ(died, "");
  EXPECT_TRUE(std::filesystem::exists(dir / "a"));
  EXPECT_FALSE(std::filesystem::exists(dir / "b"));
  // Counting only: the calls of the point's kinds on its paths.
  cvtest::FaultEnv counter(platform::SystemEnv());
  // Call number 0 counts without killing, and "counted" limits the count to paths that contain it:
  // the two writes through f count and the one through g does not.
  counter.SetCrashPoint({Mask(FileOp::kWrite), 0, CrashAt::kBefore, "counted", nullptr});
  std::unique_ptr<platform::File> f, g;
  ASSERT_TRUE(counter.OpenFile(dir / "counted", platform::kOpenWrite | platform::kOpenCreate, &f).ok());
  ASSERT_TRUE(counter.OpenFile(dir / "other", platform::kOpenWrite | platform::kOpenCreate, &g).ok());
  f->WriteAt(0, "x", 1);
  g->WriteAt(0, "y", 1);
  f->WriteAt(1, "x", 1);
  EXPECT_EQ(counter.CrashCountedCalls(), 2u);
}

// The power-cut model: bytes count from their file's last sync, names from
// their directory's last sync; what neither made durable goes back.
TEST(PowerLossEnv, PutsBackWhatNoSyncMadeDurable) {
  cvtest::TempDir dir;
  const std::string sub = dir / "sub";
  cvtest::WriteFile(dir / "old", "old bytes");
  cvtest::WriteFile(dir / "replaced", "replaced before");
  cvtest::WriteFile(dir / "removed", "removed before");
  // Files written before this point are the durable state that a cut goes back to.
  cvtest::PowerLossEnv env(platform::SystemEnv());
  platform::SetDefaultEnv(&env);
  // A failed ASSERT leaves only the lambda; the test itself goes on after it.
  auto write = [&](const std::string& path, const std::string& data, bool sync) {
    std::unique_ptr<platform::File> f;
    ASSERT_TRUE(env.OpenFile(path, platform::kOpenWrite | platform::kOpenCreate | platform::kOpenTruncate, &f).ok());
    ASSERT_TRUE(f->WriteAt(0, data.data(), data.size()).ok());
    if (sync) {
      ASSERT_TRUE(f->Sync().ok());
    }
    ASSERT_TRUE(f->Close().ok());
  };
  write(dir / "old", "unsynced", false);                  // bytes lost
  write(dir / "new-durable", "synced", true);              // kept: the directory is synced next
  write(dir / "tmp", "moved in", true);
  // Fixes the names new-durable and tmp as they stand now. It does nothing for the bytes of "old",
  // because a directory's sync covers names and not content.
  ASSERT_TRUE(env.SyncDirectory(dir.path()).ok());
  ASSERT_TRUE(env.RenameFile(dir / "tmp", dir / "replaced").ok());  // undone
  ASSERT_TRUE(env.RemoveFile(dir / "removed").ok());                 // undone
  ASSERT_TRUE(env.CreateDirectory(sub).ok());                        // undone with what it holds
  write(sub + "/inner", "x", true);
  // Syncing sub makes the name inner durable within it. The name sub itself lies in dir, which is
  // not synced again, so the directory disappears with its content.
  ASSERT_TRUE(env.SyncDirectory(sub).ok());
  write(dir / "new-unsynced-name", "synced", true);  // its bytes synced, its name never
  env.DropUnsyncedData();
  // env is a local object, so it must stop being the default before it goes out of scope.
  platform::SetDefaultEnv(nullptr);
  namespace fs = std::filesystem;
  EXPECT_EQ(cvtest::ReadFile(dir / "old"), "old bytes");
  EXPECT_FALSE(fs::exists(dir / "new-unsynced-name"));
  EXPECT_EQ(cvtest::ReadFile(dir / "new-durable"), "synced");
  // The rename is undone, so the file is back under its old name with the bytes its own sync had
  // fixed.
  EXPECT_EQ(cvtest::ReadFile(dir / "tmp"), "moved in");
  EXPECT_EQ(cvtest::ReadFile(dir / "replaced"), "replaced before");
  EXPECT_EQ(cvtest::ReadFile(dir / "removed"), "removed before");
  EXPECT_FALSE(fs::exists(sub));
}

// A temporary is a new name like any other: a cut takes it away unless its
// directory was synced, and takes its bytes unless it was; renamed into
// place, it is what the last directory sync saw.
TEST(PowerLossEnv, TemporariesAreNewNames) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "target", "before");
  cvtest::PowerLossEnv env(platform::SystemEnv());
  auto temp = [&](const std::string& data, bool sync) {
    std::unique_ptr<platform::File> f;
    EXPECT_TRUE(env.CreateTempFile(dir.path() + "/", "t.", &f).ok());
    EXPECT_TRUE(f->WriteAt(0, data.data(), data.size()).ok());
    if (sync) {
      EXPECT_TRUE(f->Sync().ok());
    }
    EXPECT_TRUE(f->Close().ok());
    // The deduced return type is a value, so the path outlives f.
    return f->path();
  };
  const std::string kept = temp("durable", true);
  const std::string emptied = temp("bytes lost", false);
  // The first two temporaries get durable names here, whether or not their bytes were synced. The
  // third is created afterwards, so neither its first name nor its rename is covered.
  ASSERT_TRUE(env.SyncDirectory(dir.path()).ok());
  const std::string renamed = temp("renamed, never made durable", true);
  ASSERT_TRUE(env.RenameFile(renamed, dir / "target").ok());
  env.DropUnsyncedData();
  namespace fs = std::filesystem;
  EXPECT_EQ(cvtest::ReadFile(kept), "durable");
  EXPECT_EQ(cvtest::ReadFile(emptied), "");
  EXPECT_FALSE(fs::exists(renamed));
  // The last directory sync saw the original target, so that is what returns, although the bytes
  // renamed over it had been synced.
  EXPECT_EQ(cvtest::ReadFile(dir / "target"), "before");

  cvtest::PowerLossEnv again(platform::SystemEnv());
  std::unique_ptr<platform::File> f;
  ASSERT_TRUE(again.CreateTempFile(dir.path() + "/", "u.", &f).ok());
  const std::string gone = f->path();
  ASSERT_TRUE(f->Close().ok());
  again.DropUnsyncedData();
  // The file was closed but neither it nor its directory was synced; closing makes nothing
  // durable.
  EXPECT_FALSE(fs::exists(gone));
}

// Renames and removals change names only, so one sync of the directory afterwards makes both
// stand. The bytes of "a" were there before the Env was set up and need no sync of their own.
TEST(PowerLossEnv, SyncedRenamesAndRemovalsStay) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "a", "A");
  cvtest::WriteFile(dir / "gone", "G");
  cvtest::PowerLossEnv env(platform::SystemEnv());
  ASSERT_TRUE(env.RenameFile(dir / "a", dir / "b").ok());
  ASSERT_TRUE(env.RemoveFile(dir / "gone").ok());
  ASSERT_TRUE(env.SyncDirectory(dir.path()).ok());
  env.DropUnsyncedData();
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  EXPECT_EQ(cvtest::ReadFile(dir / "b"), "A");
  EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}
