/*
 * Checks how journals below a folder are found and what the repair and compaction runs then do to
 * them. The tests lay out real files in a temporary folder, build a JournalFileList or call a run,
 * and compare the records, the notices and the bytes left on disk. Building a list is not
 * read-only: it can put back a rescue copy or compact a journal, so several tests read the files
 * again afterwards. Where a FakeClock is in place, its sleeps show whether a call waited for a
 * file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "journal/journal_discovery.h"
#include "journal/journal_file.h"
#include "journal/journal_rescue.h"
#include "journal/journal_runs.h"
#include "journal_test_util.h"
#include "platform/os/path.h"
#include "test_support.h"

using jtest::E;

namespace {

// Gives each record as its path below root, '=' and its count. The root must end with a separator,
// since exactly its length is cut off the front; without it each name would keep a leading '/'.
std::vector<std::string> Listed(const JournalFileList& list, const std::string& root) {
  std::vector<std::string> out;
  for (const NETDATAFILE& r : list.records) {
    // The list holds a record for its whole capacity, used or not, so the first empty path ends
    // the used part. A full list has no empty record and is read to its end.
    if (r.szPath.empty()) break;
    // Named below with '/'; the paths carry the system's separator.
    std::string name = r.szPath.substr(root.size());
    std::replace(name.begin(), name.end(), platform::kPathSeparator, '/');
    out.push_back(name + "=" + std::to_string(r.dwUpdateCount));
  }
  // Sorting frees the expected lists from the order in which the walk meets the files.
  std::sort(out.begin(), out.end());
  return out;
}

void Make(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  cvtest::WriteFile(path, bytes);
}

// A journal of exactly `size` bytes whose entries all set one field.
std::string JournalOfSize(size_t size) {
  // An entry takes 14 bytes plus its texts, so 117 with three one-letter texts and a 100-byte
  // value. For 204800 bytes the loop adds 1749 of them after the counter and leaves 163; the last
  // entry spends 17 on overhead and gets a value of 146. A size under 21 would wrap the unsigned
  // subtraction.
  std::string out = jtest::Counter(3);
  while (size - out.size() >= 2 * 117) out += jtest::Encode({1, "T", "K", "F", std::string(100, 'v')});
  out += jtest::Encode({1, "T", "K", "F", std::string(size - out.size() - 17, 'w')});
  return out;
}

// Texts and counts go into one list, so a test can check their order relative to each other.
class RecordingProgress : public journal::RunProgress {
 public:
  void SetText(const std::string& text) override { calls.push_back(text); }
  void SetProgress(int32_t p, int32_t r) override { calls.push_back(std::to_string(p) + "/" + std::to_string(r)); }
  std::vector<std::string> calls;
};

}  // namespace

TEST(JournalDiscovery, ListsJournalsAtAnyDepthByName) {
  cvtest::TempDir dir;
  cvtest::FakeClock clock;
  E a{1, "EFMAIN", "K", "F", "v"};
  Make(dir / "a.jn1", jtest::Journal(4, {a}));
  Make(dir / "sub/deeper/B.JN1", jtest::Journal(5, {a}));
  // A folder whose own name ends in .jn1 is not listed as a journal, but it is descended.
  Make(dir / "d.jn1/c.jn1", jtest::Journal(6, {a}));
  Make(dir / "x.jn1.bak", jtest::Journal(7, {a}));
  Make(dir / "xjn1", jtest::Journal(7, {a}));
  // An empty file is still listed. It has no counter to read, so its count is all ones,
  // 4294967295, given without a wait.
  Make(dir / "empty.jn1", "");
  Make(dir / "a.jn1.rescue", "");
  std::string longName = dir / (std::string(150, 'n') + ".jn1");
  Make(longName, jtest::Journal(8, {a}));

  JournalFileList list(dir.path());
  EXPECT_EQ(list.found, 5u);
  EXPECT_EQ(list.records.size(), JournalFileList::kCapacity);
  EXPECT_EQ(Listed(list, dir.path()), (std::vector<std::string>{
                                          "a.jn1=4",
                                          "d.jn1/c.jn1=6",
                                          "empty.jn1=4294967295",
                                          std::string(150, 'n') + ".jn1=8",
                                          "sub/deeper/B.JN1=5",
                                      }));
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(JournalDiscovery, CompactsJournalsWithoutCounterOnce) {
  cvtest::TempDir dir;
  E a{1, "EFMAIN", "K", "F", "old"}, b{1, "EFMAIN", "K", "F", "new"};
  Make(dir / "bare.jn1", jtest::Encode(a) + jtest::Encode(b));
  Make(dir / "zero.jn1", jtest::Journal(0, {a, b}));
  JournalFileList first(dir.path());
  // A missing counter and a counter of 0 both show as 0, the count from before the compaction. The
  // file itself is left with counter 1 and only the newer of the two entries that set the same
  // field, and the second listing reports that 1.
  EXPECT_EQ(Listed(first, dir.path()), (std::vector<std::string>{"bare.jn1=0", "zero.jn1=0"}));
  for (const char* name : {"bare.jn1", "zero.jn1"}) EXPECT_EQ(cvtest::ReadFile(dir / name), jtest::Journal(1, {b}));
  JournalFileList second(dir.path());
  EXPECT_EQ(Listed(second, dir.path()), (std::vector<std::string>{"bare.jn1=1", "zero.jn1=1"}));
}

TEST(JournalDiscovery, PutsBackAPendingRescueBeforeProbing) {
  cvtest::TempDir dir;
  std::string path = dir / "j.jn1";
  std::string original = jtest::Journal(9, {{1, "EFMAIN", "K", "F", "v"}});
  cvtest::WriteFile(journal::RescuePath(path), jtest::RescueCopyBytes(original));
  // The journal as an interrupted rewrite leaves it: cut to its four counter bytes, with the whole
  // original in the rescue copy beside it.
  Make(path, jtest::Counter(9));
  JournalFileList list(dir.path());
  // The cut file and the original both carry counter 9, so this count alone would not prove the
  // restoration; the byte comparison and the vanished rescue copy do.
  EXPECT_EQ(Listed(list, dir.path()), (std::vector<std::string>{"j.jn1=9"}));
  EXPECT_EQ(cvtest::ReadFile(path), original);
  EXPECT_FALSE(platform::DefaultEnv()->FileExists(journal::RescuePath(path)));
}

TEST(JournalDiscovery, MissingOrEmptyRootListsNothing) {
  cvtest::TempDir dir;
  EXPECT_EQ(JournalFileList(dir.path()).found, 0u);
  EXPECT_EQ(JournalFileList(dir / "missing").found, 0u);
}

// The limit is taken small here so that a few hundred files pass it; the
// walk treats the shipped capacity the same way.
TEST(JournalDiscovery, ListsUpToItsCapacityAndNamesTheRest) {
  constexpr size_t kSmallCapacity = 12;
  cvtest::TempDir dir;
  std::string counter = jtest::Counter(1);
  for (int d = 0; d < 3; ++d) {
    std::string sub = dir / ("d" + std::to_string(d));
    std::filesystem::create_directories(sub);
    for (int i = 0; i < 60; ++i) cvtest::WriteFile(sub + "/" + std::to_string(i) + ".jn1", counter);
  }
  JournalFileList list(dir.path(), kSmallCapacity);
  // found counts the journals listed, not those met on disk: 12 here, out of 180.
  EXPECT_EQ(list.found, kSmallCapacity);
  EXPECT_EQ(list.records.size(), kSmallCapacity);
  EXPECT_EQ(Listed(list, dir.path()).size(), kSmallCapacity);
  // The other 168 are named (the first 100) and counted, never left
  // unprocessed without a word.
  ASSERT_EQ(list.notices.size(), JournalFileList::kUnlistedNamed + 1);
  for (size_t i = 0; i < JournalFileList::kUnlistedNamed; ++i) {
    EXPECT_NE(list.notices[i].find(" not maintained: more than 12 journals"), std::string::npos) << list.notices[i];
    // The path lies between the 8 characters of "Journal " and " not maintained". It must exist on
    // disk and be in no record, so no journal is both listed and reported as left out.
    const std::string path = list.notices[i].substr(8, list.notices[i].find(" not maintained") - 8);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    for (const NETDATAFILE& r : list.records) ASSERT_NE(r.szPath, path);
  }
  // 180 files less 12 listed and 100 named leave 68.
  EXPECT_EQ(list.notices.back(), "68 more journals not maintained: more than 12 journals");

  // The shipped capacity holds them all.
  EXPECT_EQ(JournalFileList::kCapacity, 20000u);
  JournalFileList shipped(dir.path());
  EXPECT_EQ(shipped.records.size(), JournalFileList::kCapacity);
  EXPECT_EQ(shipped.found, 180u);
  EXPECT_TRUE(shipped.notices.empty());
}

#ifndef _WIN32  // links and FIFOs made the POSIX way
TEST(JournalDiscovery, LinksAndSpecialFilesAreNeverJournalsOrDescended) {
  cvtest::TempDir dir, outside;
  const std::string counterless = jtest::Encode({1, "EFMAIN", "K", "F", "v"});
  Make(outside / "victim.jn1", counterless);  // discovery would compact it
  Make(outside / "tree/deep.jn1", counterless);
  Make(dir / "cy/real.jn1", jtest::Journal(3, {{1, "EFMAIN", "K", "F", "v"}}));
  ASSERT_EQ(::symlink((outside / "victim.jn1").c_str(), (dir / "cy/link.jn1").c_str()), 0);
  // Following this link would list deep.jn1 and, as it has no counter, rewrite a file outside the
  // root.
  ASSERT_EQ(::symlink((outside / "tree").c_str(), (dir / "cy/tree").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "nowhere.jn1").c_str(), (dir / "cy/dangling.jn1").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "cy/fifo.jn1").c_str(), 0644), 0);
  // Two directory links that point at each other's parents: a loop.
  std::filesystem::create_directories(dir / "cy/a");
  std::filesystem::create_directories(dir / "cy/b");
  ASSERT_EQ(::symlink((dir / "cy/b").c_str(), (dir / "cy/a/to-b").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "cy/a").c_str(), (dir / "cy/b/to-a").c_str()), 0);
  cvtest::FakeClock clock;

  JournalFileList list(dir / "cy");
  EXPECT_EQ(Listed(list, dir / "cy/"), (std::vector<std::string>{"real.jn1=3"}));
  EXPECT_EQ(cvtest::ReadFile(outside / "victim.jn1"), counterless);
  EXPECT_EQ(cvtest::ReadFile(outside / "tree/deep.jn1"), counterless);
  EXPECT_TRUE(clock.sleeps().empty());
  std::vector<std::string> told = list.notices;
  std::sort(told.begin(), told.end());
  std::vector<std::string> expected;
  // Only names ending in .jn1 get a notice; the folder links tree, to-b and to-a are passed over
  // without one.
  for (const char* name : {"dangling.jn1", "fifo.jn1", "link.jn1"}) {
    expected.push_back("Not a journal, left alone: " + (dir / "cy/") + name + " is a link or a special file");
  }
  EXPECT_EQ(told, expected);

  // Named directly, the FIFO and the link load as nothing at once.
  JournalFile fifo(dir / "cy/fifo.jn1");
  EXPECT_FALSE(fifo.isOpen);
  JournalFile link(dir / "cy/link.jn1");
  EXPECT_FALSE(link.isOpen);
  // Compact tries the load again when the journal holds nothing, so the link has to be refused a
  // second time, or the file it points to would be rewritten.
  link.Compact();
  EXPECT_EQ(cvtest::ReadFile(outside / "victim.jn1"), counterless);
  EXPECT_TRUE(clock.sleeps().empty());
}
#endif

TEST(JournalDiscovery, ProbeReadsCounterOrGivesAllOnes) {
  cvtest::TempDir dir;
  cvtest::FakeClock clock;
  Make(dir / "a.jn1", jtest::Counter(77));
  Make(dir / "short.jn1", "ab");
  EXPECT_EQ(ProbeUpdateCount(dir / "a.jn1"), 77u);
  // Two bytes are too few for a four-byte counter. Waiting cures neither this nor a missing file,
  // so both answer without a sleep.
  EXPECT_EQ(ProbeUpdateCount(dir / "short.jn1"), 0xFFFFFFFFu);
  EXPECT_EQ(ProbeUpdateCount(dir / "missing.jn1"), 0xFFFFFFFFu);
  EXPECT_TRUE(clock.sleeps().empty());
  // A held journal: 60 retries, then all ones.
  JournalFile held(dir / "a.jn1");
  // held keeps the journal open until the test ends, so every try of this probe fails and its
  // waits run out.
  EXPECT_EQ(ProbeUpdateCount(dir / "a.jn1"), 0xFFFFFFFFu);
  EXPECT_EQ(clock.sleeps().size(), 60u);
}

TEST(JournalRuns, RepairRunShowsProgressPerJournal) {
  cvtest::TempDir dir;
  // One row under two keys: the repair keeps it under K1 and leaves for K2 an entry of kind 4 with
  // empty field and value.
  std::vector<E> dup = {{1, "EFMAIN", "K2", "STATECODE", "NY"}, {1, "EFMAIN", "K1", "STATECODE", "NY"}};
  Make(dir / "a.jn1", jtest::Journal(1, dup));
  Make(dir / "s/b.jn1", jtest::Journal(1, dup));
  RecordingProgress progress;
  journal::RepairJournalsUnder(dir.path(), &progress);
  EXPECT_EQ(progress.calls, (std::vector<std::string>{"Building list of journal files...",
                                                      "Checking all journal files...", "0/2", "1/2", "2/2"}));
  for (const char* name : {"a.jn1", "s/b.jn1"}) {
    EXPECT_EQ(jtest::DescribeBytes(cvtest::ReadFile(dir / name)),
              (std::vector<std::string>{"4 EFMAIN K2  ", "1 EFMAIN K1 STATECODE NY"}))
        << name;
  }
  // There is no result to compare: the check is that a missing folder and a null progress do not
  // break the run.
  journal::RepairJournalsUnder(dir / "missing", nullptr);
}

TEST(JournalRuns, CompactionThresholdIsStrict) {
  cvtest::TempDir dir;
  Make(dir / "at.jn1", JournalOfSize(journal::kCompactionThreshold));
  Make(dir / "over.jn1", JournalOfSize(journal::kCompactionThreshold + 1));
  // Confirms that the helper hits the size exactly; one byte more would put this file over the
  // threshold too.
  ASSERT_EQ(cvtest::ReadFile(dir / "at.jn1").size(), 204800u);
  journal::CompactJournalsUnder(dir.path());
  EXPECT_EQ(cvtest::ReadFile(dir / "at.jn1").size(), 204800u);
  // One byte over is enough for a rewrite, and since all the entries set the same field, only the
  // last remains.
  EXPECT_EQ(jtest::DescribeBytes(cvtest::ReadFile(dir / "over.jn1")).size(), 1u);

  // The repair run compacts large journals too, without duplicates.
  Make(dir / "over.jn1", JournalOfSize(journal::kCompactionThreshold + 1));
  ::chmod((dir / "at.jn1").c_str(), 0644);
  journal::RepairJournalsUnder(dir.path(), nullptr);
  EXPECT_EQ(jtest::DescribeBytes(cvtest::ReadFile(dir / "over.jn1")).size(), 1u);
  // This journal has a single key, so the repair finds nothing to merge and its size alone calls
  // for no rewrite.
  EXPECT_EQ(cvtest::ReadFile(dir / "at.jn1").size(), 204800u);
}
