// Nothing is lost when a rewrite's write-back is cancelled or the process
// dies between truncation and write-back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include <sys/stat.h>

#include <filesystem>

#include "journal/journal_discovery.h"
#include "journal/journal_file.h"
#include "journal/journal_runs.h"
#include "platform/framework/app.h"
#include "fault_env.h"
#include "platform/os/module.h"
#include "res/strings.h"
#include "settings/caches.h"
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
  // Asked once: the repair and its compaction are one rewrite.
  EXPECT_EQ(answers.texts.size(), 1u);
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
  std::vector<std::string> notices;
  {
    JournalFile journal(path);
    journal.Repair();
    notices = journal.notices();
  }

  std::vector<E> expected = kDuplicated;
  expected.push_back(theirs);
  EXPECT_EQ(cvtest::ReadFile(path), jtest::Journal(7, expected));
  EXPECT_FALSE(Exists(journal::RescuePath(path)));
  // The undone rewrite is said, with the writer's code.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rfind("Journal " + path + " left as it was: it could not be written (error ", 0), 0u)
      << notices[0];
}

TEST(JournalRescue, ARewriteUndoneByAnotherWorkstationsAppendIsSaid) {
  cvtest::TempDir dir;
  cvtest::FakeClock clock;
  std::string path = dir / "j.jn1";
  cvtest::WriteFile(path, jtest::Journal(6, kDuplicated));
  E theirs{1, "EFMAIN", "K9", "NAME", "theirs"};

  jtest::HookEnv env;
  bool appended = false;
  env.onOpen = [&](const std::string& p, unsigned flags) {
    // Another workstation appends between the truncation and the write-back,
    // and lets go before the write-back's open.
    if (p == path && IsAppendOpen(flags) && !appended) {
      appended = true;
      ::chmod(path.c_str(), 0644);
      cvtest::WriteFile(path, jtest::Counter(7) + jtest::Encode(theirs));
    }
    return platform::Status();
  };
  JournalFile journal(path);
  journal.Repair();
  journal.Close();
  std::vector<E> expected = kDuplicated;
  expected.push_back(theirs);
  EXPECT_EQ(cvtest::ReadFile(path), jtest::Journal(7, expected));
  EXPECT_EQ(journal.leftAlone(), "Journal " + path +
                                     " left as it was: another workstation wrote to it during the rewrite; the next "
                                     "run tries again");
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

TEST(JournalRescue, AnUnreadableCopyIsMovedAsideAndTheOperatorTold) {
  cvtest::TempDir dir;
  std::string path = dir / "j.jn1";
  std::string bytes = jtest::Journal(6, kDuplicated);
  for (const std::string& copy : {std::string("not a rescue copy"), jtest::RescueCopyBytes(bytes).substr(0, 40)}) {
    ::chmod(path.c_str(), 0644);
    cvtest::WriteFile(path, bytes);
    cvtest::WriteFile(journal::RescuePath(path), copy);
    {
      JournalFile journal(path);
      EXPECT_EQ(journal.entries.size(), kDuplicated.size());
      ASSERT_EQ(journal.notices().size(), 1u);
      EXPECT_NE(journal.notices()[0].find(journal::RescuePath(path) + ".unreadable"), std::string::npos)
          << journal.notices()[0];
      // No longer held back by the copy.
      journal.Repair();
    }
    EXPECT_EQ(jtest::DescribeBytes(cvtest::ReadFile(path)).front(), "4 EFMAIN K2  ");
    EXPECT_FALSE(Exists(journal::RescuePath(path)));
    EXPECT_EQ(cvtest::ReadFile(journal::RescuePath(path) + ".unreadable"), copy);
    std::remove((journal::RescuePath(path) + ".unreadable").c_str());
  }
}

TEST(JournalRescue, PlanKeepsTheHigherCounterAndWhatWasAppended) {
  E a{1, "T", "K", "F", "a"}, b{1, "T", "K", "F", "b"};
  journal::RescueCopy copy;
  journal::ParseRescueCopy(jtest::RescueCopyBytes(jtest::Journal(5, {a}), jtest::Encode(a), 5), &copy);
  auto planned = [&](const std::string& journal) { return journal::PlanRestore(copy, journal).content; };
  EXPECT_EQ(planned(jtest::Counter(6) + jtest::Encode(b)), jtest::Journal(6, {a, b}));
  EXPECT_EQ(planned(jtest::Counter(1) + jtest::Encode(b)), jtest::Journal(5, {a, b}));
  EXPECT_EQ(planned(""), jtest::Journal(5, {a}));
  // A rescued journal without a counter stays without one.
  journal::ParseRescueCopy(jtest::RescueCopyBytes(jtest::Encode(a)), &copy);
  EXPECT_EQ(planned(jtest::Counter(1) + jtest::Encode(b)), jtest::Encode(a) + jtest::Encode(b));
}

// A compaction of a journal whose counter is 0 truncates it to counter 1.
// Killed there, the journal comes back under 0 (so discovery compacts it
// again) unless an append raised the counter since.
TEST(JournalRescue, PlanPutsBackTheCounterTheTruncationRaised) {
  E a{1, "T", "K", "F", "a"}, b{1, "T", "K", "F", "b"};
  journal::RescueCopy recorded;
  recorded.original = jtest::Journal(0, {a, a});
  recorded.truncatedLength = journal::kCounterSize;
  recorded.rewrite = jtest::Encode(a);
  recorded.hasFinalCounter = true;
  recorded.finalCounter = 1;
  recorded.hasTruncatedCounter = true;
  recorded.truncatedCounter = 1;
  journal::RescueCopy earlier = recorded;  // a copy of an earlier version
  earlier.hasTruncatedCounter = false;
  earlier.truncatedCounter = 0;
  // Only the flag byte tells them apart: earlier versions read both.
  const std::string bytes = journal::EncodeRescueCopy(recorded), earlierBytes = journal::EncodeRescueCopy(earlier);
  ASSERT_EQ(bytes.size(), earlierBytes.size());
  size_t differing = 0;
  for (size_t i = 0; i < bytes.size(); ++i) differing += bytes[i] != earlierBytes[i];
  EXPECT_LE(differing, 1u + 8u) << "the flag byte and the checksum";

  journal::RescueCopy parsed, parsedEarlier;
  ASSERT_TRUE(journal::ParseRescueCopy(bytes, &parsed));
  ASSERT_TRUE(journal::ParseRescueCopy(earlierBytes, &parsedEarlier));
  EXPECT_TRUE(parsed.hasTruncatedCounter);
  EXPECT_EQ(parsed.truncatedCounter, 1u);
  EXPECT_FALSE(parsedEarlier.hasTruncatedCounter);
  journal::RescueCopy writing = parsed;
  writing.state = journal::RescueCopy::kWriting;
  struct Case {
    const char* name;
    const journal::RescueCopy* copy;
    std::string journal, expected;
  } cases[] = {
      {"killed after the truncation", &parsed, jtest::Counter(1), jtest::Journal(0, {a, a})},
      {"an append that did not raise the counter", &parsed, jtest::Counter(1) + jtest::Encode(b),
       jtest::Journal(0, {a, a, b})},
      {"an append that raised it", &parsed, jtest::Counter(2) + jtest::Encode(b), jtest::Journal(2, {a, a, b})},
      {"half the rewrite written", &writing, jtest::Counter(1) + jtest::Encode(a).substr(0, 5),
       jtest::Journal(0, {a, a})},
      {"a copy of an earlier version keeps the higher", &parsedEarlier, jtest::Counter(1),
       jtest::Journal(1, {a, a})},
  };
  for (const Case& c : cases) {
    const journal::RestorePlan plan = journal::PlanRestore(*c.copy, c.journal);
    EXPECT_EQ(plan.action, journal::RestorePlan::kRewrite) << c.name;
    EXPECT_EQ(jtest::DescribeBytes(plan.content), jtest::DescribeBytes(c.expected)) << c.name;
  }

  // The restore's merge saved, then killed before it wrote: the same counter.
  journal::RescueCopy merge;
  merge.state = journal::RescueCopy::kMergedWithBase;
  merge.original = jtest::Journal(0, {a, a});
  merge.baseLength = journal::kCounterSize;
  merge.baseChecksum = journal::RescueChecksum("");
  EXPECT_EQ(journal::PlanRestore(merge, jtest::Counter(1)).content, jtest::Journal(0, {a, a}));
  EXPECT_EQ(journal::PlanRestore(merge, jtest::Counter(2) + jtest::Encode(b)).content, jtest::Journal(2, {a, a, b}));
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
      cvtest::WriteFile(journal::RescuePath(path), jtest::RescueCopyBytes(jtest::Journal(7, theirs)));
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

TEST(JournalRescue, ACopyThatCannotBeSavedLeavesThatJournalAndTheRunGoesOn) {
  // No room for the copy of a.jn1: it stays as it is, the run says so and
  // repairs b.jn1.
  cvtest::TempDir dir;
  cvtest::FakeClock clock;
  const std::string a = dir / "a.jn1", b = dir / "b.jn1";
  const std::string original = jtest::Journal(6, kDuplicated);
  cvtest::WriteFile(a, original);
  cvtest::WriteFile(b, original);
  jtest::HookEnv env;
  env.onCreateTemp = [&](const std::string& where, unsigned) {
    return where.find("a.jn1.rescue.") != std::string::npos ? cvtest::NoSpaceError("copy") : platform::Status();
  };
  std::vector<std::string> notices;
  ASSERT_NO_THROW(notices = journal::RepairJournalsUnder(dir.path(), nullptr));
  EXPECT_EQ(cvtest::ReadFile(a), original);
  EXPECT_EQ(jtest::DescribeBytes(cvtest::ReadFile(b)).front(), "4 EFMAIN K2  ");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rfind("Journal " + a + " left as it was: its rescue copy could not be saved (", 0), 0u)
      << notices[0];
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(e.path().filename().string().find(".jn1"), std::string::npos) << e.path();
    EXPECT_EQ(e.path().filename().string().find("rescue"), std::string::npos) << e.path();
  }
}

TEST(JournalRescue, ATemporaryLeftByACrashGoesWithTheNextRun) {
  cvtest::TempDir dir;
  const std::string path = dir / "j.jn1";
  const std::string original = jtest::Journal(6, kDuplicated);
  cvtest::WriteFile(path, original);
  // The fixed name of earlier versions, one of this version's, another
  // journal's, and a name that only looks like one.
  for (const char* name : {"j.jn1.rescue.tmp~", "j.jn1.rescue.Ab12Cd34.tmp", "k.jn1.rescue.Ab12Cd34.tmp", "j.jn1.rescue.keep"}) {
    cvtest::WriteFile(dir / name, "partial copy");
  }
  JournalFileList list(dir.path());
  EXPECT_EQ(list.found, 1u);
  EXPECT_FALSE(Exists(dir / "j.jn1.rescue.tmp~"));
  EXPECT_FALSE(Exists(dir / "j.jn1.rescue.Ab12Cd34.tmp"));
  EXPECT_TRUE(Exists(dir / "k.jn1.rescue.Ab12Cd34.tmp"));
  EXPECT_TRUE(Exists(dir / "j.jn1.rescue.keep"));
  EXPECT_EQ(cvtest::ReadFile(path), original);
}

TEST(JournalRescue, ACopyTakesTheJournalsAccess) {
  cvtest::TempDir dir;
  cvtest::FakeClock clock;
  const std::string path = dir / "j.jn1";
  cvtest::WriteFile(path, jtest::Journal(6, kDuplicated));
  ::chmod(path.c_str(), 0600);
  jtest::HookEnv env;
  mode_t copyMode = 0;
  env.onOpen = [&](const std::string& p, unsigned flags) {
    struct stat st;
    if (p == path && IsAppendOpen(flags) && ::stat(journal::RescuePath(path).c_str(), &st) == 0) copyMode = st.st_mode & 0777;
    return platform::Status();
  };
  { JournalFile(path).Repair(); }
  EXPECT_EQ(copyMode, 0600u);
}

TEST(JournalRescue, ARewriteReadsTheJournalIntoMemoryOnce) {
  // The copy is streamed from the held file: a journal near the load limit
  // is never held twice.
  cvtest::TempDir dir;
  const std::string path = dir / "j.jn1";
  std::vector<E> entries = kDuplicated;
  while (entries.size() < 30000) entries.push_back({0, "EFMAIN", "K" + std::to_string(entries.size()), "NAME", std::string(100, 'v')});
  cvtest::WriteFile(path, jtest::Journal(6, entries));
  const size_t size = cvtest::ReadFile(path).size();
  ASSERT_GT(size, 3u << 20);
  jtest::HookEnv env;
  size_t wholeReads = 0;
  env.onRead = [&](const std::string& p, size_t asked) { wholeReads += p == path && asked > (1u << 20); };
  {
    JournalFile journal(path);
    journal.Repair();
  }
  // The load, and the load after the rewrite.
  EXPECT_EQ(wholeReads, 2u);
}

namespace {

// A network installation whose data depot holds the journals: '.'-relative
// journal paths are placed under it.
class DepotInstallation : public ::testing::Test {
 protected:
  DepotInstallation() : state_{&app_, &res::LibraryStrings(), "cvdbrx-test"}, guard_(&state_) {
    app_.profileName = "Corv18.ini";
    platform::SetInstallDirOverride(install_.path());
    ResetSettingsCaches();
    cvtest::WriteFile(install_ / "Corv18.ini", "[Networking]\nDataDepot=" + depot_.path() + "\n");
  }
  ~DepotInstallation() override {
    platform::SetInstallDirOverride("");
    ResetSettingsCaches();
  }

  cvtest::TempDir install_, depot_;
  platform::Application app_;
  platform::ModuleState state_;
  platform::ModuleStateGuard guard_;
};

}  // namespace

TEST_F(DepotInstallation, LoadWorksOnThePlacedPathAndMessagesShowTheGivenOne) {
  cvtest::FakeClock clock;
  std::filesystem::create_directories(depot_ / "CY");
  const std::string placed = depot_ / "CY/j.jn1";
  cvtest::WriteFile(placed, jtest::Journal(6, kDuplicated));
  ::chmod(placed.c_str(), 0444);
  const std::string given = ".\\CY\\j.jn1";
  jtest::HookEnv env;
  env.onOpen = [&](const std::string& p, unsigned flags) {
    return IsAppendOpen(flags) && p.find("j.jn1") != std::string::npos ? Busy() : platform::Status();
  };
  jtest::BoxAnswers answers([](int) { return platform::kIdCancel; });
  {
    JournalFile journal(given);
    ASSERT_TRUE(journal.isOpen);
    EXPECT_EQ(journal.path, given);
    EXPECT_EQ(jtest::Describe(journal.entries), jtest::Describe(kDuplicated));
    journal.Repair();
  }
  ASSERT_EQ(answers.texts.size(), 1u);
  EXPECT_NE(answers.texts[0].find("journal file:\n" + given + "\n"), std::string::npos) << answers.texts[0];
  EXPECT_EQ(cvtest::ReadFile(placed), jtest::Journal(6, kDuplicated));
}
