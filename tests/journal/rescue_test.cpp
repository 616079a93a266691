// Nothing is lost when a rewrite's write-back is cancelled or the process
// dies between truncation and write-back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "journal/journal_file.h"
#include "journal/journal_rescue.h"
#include "journal_test_util.h"
#include "test_support.h"

using jtest::E;

namespace {

bool Exists(const std::string& p) { return platform::DefaultEnv()->FileExists(p); }

// A journal that repair rewrites: K2 is K1's row.
const std::vector<E> kDuplicated = {
    {1, "EFMAIN", "K2", "STATECODE", "NY"}, {0, "EFMAIN", "K2", "NAME", "Ann"}, {1, "EFMAIN", "K1", "STATECODE", "NY"},
    {1, "EFMAIN", "K1", "STATECODE", "NY"}, {0, "EFMAIN", "K3", "NAME", "Bo"},
};

bool IsAppendOpen(unsigned flags) { return (flags & platform::kOpenCreate) != 0; }

platform::Status Busy() {
  return platform::Status::Error(platform::Status::kSharingViolation, EWOULDBLOCK, "in use");
}

// Runs body in a child process, which is to die by SIGKILL.
template <typename Body>
void RunUntilKilled(Body body) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    ::_exit(3);  // the crash point was never reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
}

// Loads the journal in a child and runs step on it; the child dies as the
// step opens the journal to write it back, after truncating it.
void KilledAtTheWriteBack(const std::string& path, const std::function<void(JournalFile&)>& step) {
  RunUntilKilled([&] {
    jtest::HookEnv env;
    env.onOpen = [&](const std::string& p, unsigned flags) {
      if (p == path && IsAppendOpen(flags)) ::raise(SIGKILL);
      return platform::Status();
    };
    JournalFile journal(path);
    step(journal);
  });
}

}  // namespace

TEST(JournalRescue, CancelledWriteBackPutsEverythingBack) {
  cvtest::TempDir dir;
  cvtest::FakeClock clock;
  std::string path = dir / "j.jn1";
  std::string original = jtest::Journal(6, kDuplicated);
  cvtest::WriteFile(path, original);

  jtest::HookEnv env;
  bool blocked = true;
  env.onOpen = [&](const std::string& p, unsigned flags) {
    return blocked && p == path && IsAppendOpen(flags) ? Busy() : platform::Status();
  };
  jtest::BoxAnswers answers([](int) { return platform::kIdCancel; });
  {
    JournalFile journal(path);
    journal.Repair();
    // The load after the cancel put the journal back, and it is held again.
    EXPECT_TRUE(journal.isOpen);
    EXPECT_EQ(jtest::Describe(journal.entries), jtest::Describe(kDuplicated));
  }
  // Asked for the repair's write-back and for the compaction's after it.
  EXPECT_EQ(answers.texts.size(), 2u);
  EXPECT_EQ(cvtest::ReadFile(path), original);
  EXPECT_FALSE(Exists(journal::RescuePath(path)));

  // With the file free again the next repair goes through.
  blocked = false;
  {
    JournalFile journal(path);
    journal.Repair();
  }
  EXPECT_EQ(jtest::DescribeBytes(cvtest::ReadFile(path)).front(), "4 EFMAIN K2  ");
}

TEST(JournalRescue, AppendsOfOthersMeanwhileFollowTheRescuedEntries) {
  cvtest::TempDir dir;
  cvtest::FakeClock clock;
  std::string path = dir / "j.jn1";
  cvtest::WriteFile(path, jtest::Journal(6, kDuplicated));
  E theirs{1, "EFMAIN", "K9", "NAME", "theirs"};

  jtest::HookEnv env;
  bool appended = false;
  env.onOpen = [&](const std::string& p, unsigned flags) {
    if (p != path || !IsAppendOpen(flags)) return platform::Status();
    if (!appended) {
      // Another workstation takes the truncated journal first: its append
      // raises the counter and adds its entry.
      appended = true;
      std::string now = cvtest::ReadFile(path);
      EXPECT_EQ(now, jtest::Counter(6));
      ::chmod(path.c_str(), 0644);
      cvtest::WriteFile(path, jtest::Counter(7) + jtest::Encode(theirs));
    }
    return Busy();
  };
  jtest::BoxAnswers answers([](int) { return platform::kIdCancel; });
  { JournalFile(path).Repair(); }

  std::vector<E> expected = kDuplicated;
  expected.push_back(theirs);
  EXPECT_EQ(cvtest::ReadFile(path), jtest::Journal(7, expected));
  EXPECT_FALSE(Exists(journal::RescuePath(path)));
}

TEST(JournalRescue, KilledBetweenTruncationAndWriteBack) {
  cvtest::TempDir dir;
  std::string path = dir / "j.jn1";
  std::string original = jtest::Journal(6, kDuplicated);
  for (const char* op : {"repair", "compact"}) {
    ::chmod(path.c_str(), 0644);
    cvtest::WriteFile(path, original);
    KilledAtTheWriteBack(path, [&](JournalFile& journal) {
      if (std::string(op) == "repair") journal.Repair(); else journal.Compact();
    });
    // The crash left the journal truncated to its counter, with its content
    // in the rescue copy.
    EXPECT_EQ(cvtest::ReadFile(path), jtest::Counter(6)) << op;
    EXPECT_TRUE(Exists(journal::RescuePath(path))) << op;

    JournalFile journal(path);
    EXPECT_EQ(jtest::Describe(journal.entries), jtest::Describe(kDuplicated)) << op;
    journal.Close();
    EXPECT_EQ(cvtest::ReadFile(path), original) << op;
    EXPECT_FALSE(Exists(journal::RescuePath(path))) << op;
  }
}

TEST(JournalRescue, KilledBeforeTruncationOrDuringRestoreLosesAndDoublesNothing) {
  cvtest::TempDir dir;
  std::string path = dir / "j.jn1";
  std::string original = jtest::Journal(6, kDuplicated);
  E theirs{1, "EFMAIN", "K9", "NAME", "theirs"};
  struct Case {
    const char* name;
    const char* crashOp;  // file operation on the journal that dies
    bool othersAppend;
  } cases[] = {
      {"before the truncation", "truncate", false},
      {"while writing the merged journal back", "write", true},
  };
  for (const Case& c : cases) {
    ::chmod(path.c_str(), 0644);
    cvtest::WriteFile(path, original);
    std::vector<E> expected = kDuplicated;
    if (c.othersAppend) {
      // Truncated, with another's append since; the restore dies midway.
      KilledAtTheWriteBack(path, [](JournalFile& journal) { journal.Compact(); });
      ::chmod(path.c_str(), 0644);
      cvtest::WriteFile(path, jtest::Counter(7) + jtest::Encode(theirs));
      expected.push_back(theirs);
    }
    RunUntilKilled([&] {
      jtest::HookEnv env;
      env.onFileOp = [&](const std::string& p, const char* op) {
        if (p == path && std::string(op) == c.crashOp) ::raise(SIGKILL);
        return platform::Status();
      };
      JournalFile(path).Compact();
    });
    EXPECT_TRUE(Exists(journal::RescuePath(path))) << c.name;
    JournalFile journal(path);
    EXPECT_EQ(jtest::Describe(journal.entries), jtest::Describe(expected)) << c.name;
    EXPECT_EQ(journal.ReadUpdateCount(), c.othersAppend ? 7u : 6u) << c.name;
    EXPECT_FALSE(Exists(journal::RescuePath(path))) << c.name;
  }
}

TEST(JournalRescue, UnreadableCopyIsKeptAndTheJournalNotRewritten) {
  cvtest::TempDir dir;
  std::string path = dir / "j.jn1";
  std::string bytes = jtest::Journal(6, kDuplicated);
  cvtest::WriteFile(path, bytes);
  cvtest::WriteFile(journal::RescuePath(path), "not a rescue copy");
  {
    JournalFile journal(path);
    EXPECT_EQ(journal.entries.size(), kDuplicated.size());
    journal.Repair();
    journal.Compact();
  }
  EXPECT_EQ(cvtest::ReadFile(path), bytes);
  EXPECT_EQ(cvtest::ReadFile(journal::RescuePath(path)), "not a rescue copy");
}

TEST(JournalRescue, MergeKeepsTheHigherCounter) {
  std::string r = jtest::Journal(5, {{1, "T", "K", "F", "a"}});
  E b{1, "T", "K", "F", "b"};
  EXPECT_EQ(journal::MergeRescued(r, jtest::Counter(6) + jtest::Encode(b)), jtest::Journal(6, {{1, "T", "K", "F", "a"}, b}));
  EXPECT_EQ(journal::MergeRescued(r, jtest::Counter(1) + jtest::Encode(b)), jtest::Journal(5, {{1, "T", "K", "F", "a"}, b}));
  EXPECT_EQ(journal::MergeRescued(r, ""), r);
  // A rescued journal without a counter stays without one.
  std::string bare = jtest::Encode({1, "T", "K", "F", "a"});
  EXPECT_EQ(journal::MergeRescued(bare, jtest::Counter(1) + jtest::Encode(b)), bare + jtest::Encode(b));
}

TEST(JournalRescue, AppendsAfterARestoreCutShortAreKept) {
  // The journal was left truncated with its rescue copy, another workstation
  // appended, and the restore that merged them died at a chosen step. A
  // third append came before the next load: it must survive that load.
  cvtest::TempDir dir;
  std::string path = dir / "j.jn1";
  E theirs{1, "EFMAIN", "K9", "NAME", "theirs"};
  E later{1, "EFMAIN", "K8", "NAME", "later"};
  struct Case {
    const char* name;
    const char* crashOp;  // the restore's file operation on the journal that dies
  } cases[] = {
      {"before the merged bytes are written", "write"},
      {"after the merged bytes are written", "truncate"},
  };
  for (const Case& c : cases) {
    ::chmod(path.c_str(), 0644);
    cvtest::WriteFile(path, jtest::Journal(6, kDuplicated));
    KilledAtTheWriteBack(path, [](JournalFile& journal) { journal.Compact(); });
    ::chmod(path.c_str(), 0644);
    cvtest::WriteFile(path, jtest::Counter(7) + jtest::Encode(theirs));
    RunUntilKilled([&] {
      jtest::HookEnv env;
      env.onFileOp = [&](const std::string& p, const char* op) {
        if (p == path && std::string(op) == c.crashOp) ::raise(SIGKILL);
        return platform::Status();
      };
      JournalFile journal(path);
    });
    ASSERT_TRUE(Exists(journal::RescuePath(path))) << c.name;
    // The third workstation's append: the counter raised, its entry at the end.
    std::string now = cvtest::ReadFile(path);
    now.replace(0, 4, jtest::Counter(8));
    ::chmod(path.c_str(), 0644);
    cvtest::WriteFile(path, now + jtest::Encode(later));

    std::vector<E> expected = kDuplicated;
    expected.push_back(theirs);
    expected.push_back(later);
    JournalFile journal(path);
    EXPECT_EQ(jtest::Describe(journal.entries), jtest::Describe(expected)) << c.name;
    EXPECT_EQ(journal.ReadUpdateCount(), 8u) << c.name;
    EXPECT_FALSE(Exists(journal::RescuePath(path))) << c.name;
  }
}

TEST(JournalRescue, AppendAfterACrashBeforeTruncationIsNotDoubled) {
  // The copy was saved but the journal never truncated; another workstation
  // then appended and raised the counter. The journal holds everything.
  cvtest::TempDir dir;
  std::string path = dir / "j.jn1";
  E theirs{1, "EFMAIN", "K9", "NAME", "theirs"};
  cvtest::WriteFile(path, jtest::Journal(6, kDuplicated));
  RunUntilKilled([&] {
    jtest::HookEnv env;
    env.onFileOp = [&](const std::string& p, const char* op) {
      if (p == path && std::string(op) == "truncate") ::raise(SIGKILL);
      return platform::Status();
    };
    JournalFile(path).Compact();
  });
  ASSERT_TRUE(Exists(journal::RescuePath(path)));
  std::vector<E> expected = kDuplicated;
  expected.push_back(theirs);
  ::chmod(path.c_str(), 0644);
  cvtest::WriteFile(path, jtest::Journal(7, expected));

  JournalFile journal(path);
  EXPECT_EQ(jtest::Describe(journal.entries), jtest::Describe(expected));
  journal.Close();
  EXPECT_EQ(cvtest::ReadFile(path), jtest::Journal(7, expected));
  EXPECT_FALSE(Exists(journal::RescuePath(path)));
}

TEST(JournalRescue, AnAppendBeforeTheWriteBackIsNotSupersededByOlderEntries) {
  // Another workstation appends a newer value to the truncated journal just
  // before the write-back opens it. The rewritten entries are older: written
  // after it they would make compaction drop the newer value.
  cvtest::TempDir dir;
  cvtest::FakeClock clock;
  std::string path = dir / "j.jn1";
  E newer{0, "EFMAIN", "K2", "NAME", "Newer"};
  for (const char* op : {"repair", "compact"}) {
    ::chmod(path.c_str(), 0644);
    cvtest::WriteFile(path, jtest::Journal(6, kDuplicated));
    jtest::HookEnv env;
    bool appended = false;
    env.onOpen = [&](const std::string& p, unsigned flags) {
      if (p == path && IsAppendOpen(flags) && !appended) {
        appended = true;
        EXPECT_EQ(cvtest::ReadFile(path), jtest::Counter(6)) << op;
        ::chmod(path.c_str(), 0644);
        cvtest::WriteFile(path, jtest::Counter(7) + jtest::Encode(newer));
      }
      return platform::Status();
    };
    {
      JournalFile journal(path);
      if (std::string(op) == "repair") journal.Repair(); else journal.Compact();
    }
    EXPECT_TRUE(appended) << op;
    EXPECT_FALSE(Exists(journal::RescuePath(path))) << op;
    { JournalFile(path).Compact(); }
    std::vector<std::string> names;
    for (const std::string& e : jtest::DescribeBytes(cvtest::ReadFile(path))) {
      if (e.find(" NAME ") != std::string::npos) names.push_back(e);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"0 EFMAIN K3 NAME Bo", "0 EFMAIN K2 NAME Newer"})) << op;
  }
}

TEST(JournalRescue, AnotherWorkstationsRescueCopyIsNotRemoved) {
  // Between this rewrite's close and its write-back, another workstation's
  // load put the copy back (with an entry appended meanwhile), and its own
  // rewrite saved its copy and truncated the journal. The write-back must
  // leave that copy: it alone holds the appended entry.
  cvtest::TempDir dir;
  cvtest::FakeClock clock;
  std::string path = dir / "j.jn1";
  E meanwhile{0, "EFMAIN", "K7", "NAME", "meanwhile"};
  std::vector<E> theirs = kDuplicated;
  theirs.push_back(meanwhile);
  cvtest::WriteFile(path, jtest::Journal(6, kDuplicated));
  jtest::HookEnv env;
  bool interleaved = false;
  env.onOpen = [&](const std::string& p, unsigned flags) {
    if (p == path && IsAppendOpen(flags) && !interleaved) {
      interleaved = true;
      journal::SaveRescueCopy(path, jtest::Journal(7, theirs));
      ::chmod(path.c_str(), 0644);
      cvtest::WriteFile(path, jtest::Counter(7));
    }
    return platform::Status();
  };
  { JournalFile(path).Compact(); }
  ASSERT_TRUE(interleaved);
  // The other workstation's write-back finds the journal appended to and
  // leaves it to its copy's restore.
  JournalFile journal(path);
  std::vector<std::string> got = jtest::Describe(journal.entries);
  EXPECT_NE(std::find(got.begin(), got.end(), "0 EFMAIN K7 NAME meanwhile"), got.end());
  EXPECT_FALSE(Exists(journal::RescuePath(path)));
}
