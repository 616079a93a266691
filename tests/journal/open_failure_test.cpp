// Which failures of a journal's open are waited for: a hold alone, which
// another program ends by letting go. Every other failure stays however
// long the open waits, so it ends that journal's treatment at once, the
// reason told in the run's notices, and the run goes on with the next one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_env.h"
#include "journal/buffered_file.h"
#include "journal/journal_discovery.h"
#include "journal/journal_file.h"
#include "journal/journal_runs.h"
#include "journal_test_util.h"
#include "platform/os/activity.h"
#include "platform/os/path.h"
#include "test_support.h"
#ifdef _WIN32
#include "platform/os/win32/system_text.h"
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

using jtest::E;
using platform::Status;

namespace {

struct Failure {
  const char* what;
  long code;  // the system's own: an errno value, or a Win32 code
  bool held;  // another program can clear it: the open waits
};

// The failures an open can meet. The Env classifies the system's codes;
// the journal goes by its classification.
#ifdef _WIN32
const Failure kFailures[] = {
    {"another program's exclusive open", ERROR_SHARING_VIOLATION, true},
    {"another program's lock on a range", ERROR_LOCK_VIOLATION, true},
    {"access denied", ERROR_ACCESS_DENIED, false},
    {"write-protected medium", ERROR_WRITE_PROTECT, false},
    {"no such directory", ERROR_PATH_NOT_FOUND, false},
    {"share no longer there", ERROR_BAD_NET_NAME, false},
    {"I/O error", ERROR_IO_DEVICE, false},
    {"too many open files", ERROR_TOO_MANY_OPEN_FILES, false},
    {"disk full", ERROR_DISK_FULL, false},
};

Status StatusOf(long code, const std::string& path) { return platform::win32::FromWin32(DWORD(code), path); }
#else
const Failure kFailures[] = {
    {"another program's flock or record lock", EWOULDBLOCK, true},
    {"a share's sharing violation (libsmbclient, older kernels)", EBUSY, true},
    {"a share's sharing violation (newer kernels)", ETXTBSY, true},
    {"permission bits", EACCES, false},
    {"immutable or append-only file", EPERM, false},
    {"read-only file system", EROFS, false},
    {"no such directory", ENOENT, false},
    {"I/O error", EIO, false},
    {"too many open files in this process", EMFILE, false},
    {"too many open files in the system", ENFILE, false},
    {"no space for a lock or a creation", ENOSPC, false},
    {"no locks available", ENOLCK, false},
};

Status StatusOf(long code, const std::string& path) { return Status::FromErrno(int(code), path); }
#endif

// The notice a journal that cannot be opened gives: the system's words,
// without the path the Env put first.
std::string CannotBeOpened(const std::string& path, const Status& s) {
  EXPECT_EQ(s.message().compare(0, path.size() + 2, path + ": "), 0) << s.message();
  return "Journal " + path + " left as it is: it cannot be opened (" + s.message().substr(path.size() + 2) + ")";
}

// The notice of a journal held through every wait of its load.
std::string HeldThrough(const std::string& path) {
  return "Journal " + path + " left as it is: held by another program after 20 waits; the next run tries again";
}

// What the runs tell of each journal's outcome.
class JournalResults : public platform::ActivityObserver {
 public:
  JournalResults() : previous_(platform::SetActivityObserver(this)) {}
  ~JournalResults() override { platform::SetActivityObserver(previous_); }
  void OnActivity(const platform::Activity& a) override {
    if (a.kind == platform::ActivityKind::kJournalResult)
      told.push_back(platform::FileNamePart(std::string(a.subject)) + " " + std::string(a.reason) + ": " +
                     std::string(a.message));
  }
  std::vector<std::string> told;

 private:
  platform::ActivityObserver* previous_;
};

const std::vector<E> kContent = {{1, "EFMAIN", "K2", "STATECODE", "NY"}, {1, "EFMAIN", "K1", "STATECODE", "NY"}};

}  // namespace

TEST(JournalOpenFailures, OnlyAHoldIsWaitedForByALoadAProbeAndAnAppend) {
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.what);
    cvtest::TempDir dir;
    const std::string path = dir / "j.jn1";
    const std::string bytes = jtest::Journal(3, kContent);
    cvtest::WriteFile(path, bytes);
    const Status status = StatusOf(f.code, path);
    ASSERT_EQ(status.kind() == Status::kSharingViolation, f.held) << status.message();

    cvtest::FakeClock clock;
    cvtest::ScopedFaultEnv env;
    env->AddRule(cvtest::Refuse(cvtest::Mask(cvtest::FileOp::kOpen), "j.jn1", status));

    // A load, and the compaction that tries the load again when it holds
    // nothing: 20 waits each for a hold, none for anything else.
    {
      JournalFile journal(path);
      EXPECT_FALSE(journal.isOpen);
      journal.Compact();
      EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>(f.held ? 40 : 0, 1000));
      // Either is said once, with its reason; a hold after its waits.
      EXPECT_EQ(journal.notices(), std::vector<std::string>{f.held ? HeldThrough(path) : CannotBeOpened(path, status)});
      EXPECT_EQ(journal.leftAlone(), journal.notices().front());
      EXPECT_EQ(journal.held(), f.held);
    }

    // A probe: 60 waits for a hold.
    const size_t sleptBefore = clock.sleeps().size();
    EXPECT_EQ(ProbeUpdateCount(path), journal::kUnreadableCount);
    EXPECT_EQ(clock.sleeps().size() - sleptBefore, f.held ? 60u : 0u);

    // An append: 60 waits for a hold, then the writer's message with the
    // system's code, which Cancel ends.
    jtest::BoxAnswers answers([](int) { return platform::kIdCancel; });
    JournalEntryList list;
    list.emplace_back(1, 0, "EFMAIN", "K3", "STATECODE", "NJ");
    const size_t sleptBeforeAppend = clock.sleeps().size();
    JournalFile::AppendEntries(list, path, true);
    EXPECT_EQ(clock.sleeps().size() - sleptBeforeAppend, f.held ? 60u : 0u);
    ASSERT_EQ(answers.texts.size(), 1u);
    EXPECT_NE(answers.texts[0].find("\nError Code: " + std::to_string(status.sysError()) + "\n"), std::string::npos);

    env->Disarm();
    EXPECT_EQ(cvtest::ReadFile(path), bytes);
  }
}

TEST(JournalOpenFailures, ARunGoesOnWithTheNextJournal) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "read-only file system");
    cvtest::TempDir dir;
    const std::string refused = dir / "a/REFUSED.jn1";
    const std::string next = dir / "b/NEXT.jn1";
    for (const std::string& p : {refused, next}) {
      std::filesystem::create_directories(std::filesystem::path(p).parent_path());
      cvtest::WriteFile(p, jtest::Journal(3, kContent));
    }
    // The walk names the journal with '/' separators, as the Env does.
    const std::string named = platform::NormalizeSeparators(refused);
#ifdef _WIN32
    const Status status = StatusOf(held ? ERROR_SHARING_VIOLATION : ERROR_WRITE_PROTECT, named);
#else
    const Status status = StatusOf(held ? EWOULDBLOCK : EROFS, named);
#endif
    cvtest::FakeClock clock;
    std::vector<std::string> notices;
    JournalResults results;
    {
      cvtest::ScopedFaultEnv env;
      env->AddRule(cvtest::Refuse(cvtest::Mask(cvtest::FileOp::kOpen), "REFUSED.jn1", status));
      notices = journal::RepairJournalsUnder(dir.path(), nullptr);
    }
    // Held: the probe's 60 waits and the load's 20; refused for good: no
    // wait. Either is said once with its reason, and told as the journal's
    // outcome; the next journal's is done.
    EXPECT_EQ(clock.sleeps().size(), held ? 80u : 0u);
    const std::string notice = held ? HeldThrough(named) : CannotBeOpened(named, status);
    EXPECT_EQ(notices, std::vector<std::string>{notice});
    std::sort(results.told.begin(), results.told.end());  // in the walk's order
    EXPECT_EQ(results.told, (std::vector<std::string>{"NEXT.jn1 done: ", std::string("REFUSED.jn1 ") +
                                                                             (held ? "held" : "left alone") + ": " +
                                                                             notice}));
    EXPECT_EQ(cvtest::ReadFile(refused), jtest::Journal(3, kContent));
    // The next journal is repaired all the same: K2 merged into K1.
    EXPECT_EQ(jtest::DescribeBytes(cvtest::ReadFile(next)),
              (std::vector<std::string>{"4 EFMAIN K2  ", "1 EFMAIN K1 STATECODE NY"}));
  }
}

#ifndef _WIN32
namespace {

struct Shell {
  int code = -1;
  std::string out;
};

Shell RunShell(const std::string& command) {
  Shell r;
  FILE* p = ::popen((command + " </dev/null").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

// The scheduled tune-up as the host program runs it, over an installation
// whose journals lie on a read-only file system: a read-only bind mount in
// a mount namespace of the run's own. Permission bits cannot stand in: a
// load makes a read-only journal writable first, as the suite does, and
// root passes them by anyway.
TEST(JournalOpenFailures, ATuneUpOverAReadOnlyFileSystemTellsEachJournalAndWaitsForNone) {
  cvtest::TempDir dir;
  const std::string host = std::string(CVDBRX_BUILD_DIR) + "/bin/cvdbrx";
  ASSERT_EQ(RunShell(Quote(host) + " sample-install " + Quote(dir.path()) + " --records 6 >/dev/null").code, 0);
  const std::string cy = dir / "CY2018";
  std::vector<std::pair<std::string, std::string>> journals;
  for (const auto& e : std::filesystem::recursive_directory_iterator(cy))
    if (e.path().extension() == ".jn1") journals.emplace_back(e.path().string(), cvtest::ReadFile(e.path().string()));
  ASSERT_FALSE(journals.empty());

  const std::string mount = "mount --bind " + Quote(cy) + " " + Quote(cy) + " && mount -o remount,bind,ro " +
                            Quote(cy) + " || exit 97; echo read-only; exec env -u CVDBRX_ENCRYPTION_KEY " +
                            Quote(host) + " --progress none --install-dir " + Quote(dir.path()) + " run";
  // Root makes the namespace itself; anyone else in a user namespace.
  const std::string unshare = ::geteuid() == 0 ? "unshare --mount" : "unshare --map-root-user --mount";
  const std::string errors = dir / "stderr.txt";
  const Shell r = RunShell(unshare + " sh -c " + Quote(mount) + " 2>" + Quote(errors));
  if (r.out.rfind("read-only\n", 0) != 0) {
    GTEST_SKIP() << "no read-only bind mount can be made here (" << unshare << "): " << cvtest::ReadFile(errors);
  }

  // Each journal is told once in the log entry, none waited for, and the
  // run is done with journals skipped.
  EXPECT_EQ(r.code, 5) << r.out;
  for (const auto& [path, bytes] : journals) {
    const std::string told =
        "--Journal " + path + " left as it is: it cannot be opened (" + std::strerror(EROFS) + ")\n";
    EXPECT_NE(r.out.find(told), std::string::npos) << told << r.out;
    EXPECT_EQ(r.out.find(path + ": held"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(path + ": refused"), std::string::npos) << r.out;
    EXPECT_EQ(cvtest::ReadFile(path), bytes) << path;
  }
}
#endif
