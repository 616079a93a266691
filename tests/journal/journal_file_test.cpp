/*
 * Covers the life of a loaded journal and the appending of entries to one on disk. Loading takes
 * the file exclusively, clears its read-only attribute and keeps the entries in memory; closing
 * gives the file up and sets the attribute again. AppendEntries works by path, without a loaded
 * journal, and looks after the counter at the front of the file. Fake clocks, hooked file
 * operations and scripted message box answers stand in for busy files, failing disks and the user.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "journal/buffered_file.h"
#include "journal/journal_file.h"
#include "journal_test_util.h"
#include "platform/framework/file.h"
#include "test_support.h"

using jtest::E;

namespace {

// A failed query fails the test but still returns false, so read that failure first when both are
// reported.
bool IsReadOnly(const std::string& path) {
  bool ro = false;
  EXPECT_TRUE(platform::DefaultEnv()->IsReadOnly(path, &ro).ok());
  return ro;
}

// Builds real entries from the short test form. The auxiliary code comes second in the
// constructor, though not in the braces the tests write.
JournalEntryList Entries(const std::vector<E>& list) {
  JournalEntryList out;
  for (const E& e : list) out.emplace_back(e.kind, e.aux, e.table, e.key, e.field, e.value);
  return out;
}

}  // namespace

TEST(JournalFile, LoadHoldsTheFileExclusivelyUntilClose) {
  cvtest::TempDir dir;
  cvtest::FakeClock clock;
  std::string path = dir / "a.jn1";
  std::vector<E> content = {{1, "EFMAIN", "K1", "F", "v"}};
  cvtest::WriteFile(path, jtest::Journal(3, content));

  JournalFile journal(path);
  EXPECT_TRUE(journal.isOpen);
  EXPECT_EQ(journal.path, path);
  EXPECT_EQ(jtest::Describe(journal.entries), jtest::Describe(content));
  EXPECT_EQ(journal.ReadUpdateCount(), 3u);
  EXPECT_FALSE(IsReadOnly(path));

  // A second load meanwhile waits through its 20 retries, then gives up.
  JournalFile other(path);
  EXPECT_FALSE(other.isOpen);
  EXPECT_TRUE(other.entries.empty());
  // Twenty waits of 1000 each, so a load gives up sooner than a counter probe, which waits 60
  // times.
  EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>(20, 1000));

  journal.Close();
  EXPECT_FALSE(journal.isOpen);
  // Closing releases the file, not the entries: they stay usable, while the counter, which needs
  // the open file, reads as 0 from here on.
  EXPECT_EQ(journal.entries.size(), 1u);
  EXPECT_TRUE(IsReadOnly(path));
  EXPECT_EQ(journal.ReadUpdateCount(), 0u);
  // A read-only journal loads: the attribute is cleared first.
  JournalFile again(path);
  EXPECT_TRUE(again.isOpen);
}

// Entries copied out of a journal may share the bytes it loaded, so those bytes must live as long
// as any entry refers to them, and a change to one entry must not show in another.
TEST(JournalFile, LoadedEntriesOutliveTheirJournalAndChangeAlone) {
  cvtest::TempDir dir;
  std::string path = dir / "a.jn1";
  std::vector<E> content = {{1, "EFMAIN", "K1", "F", "v"}, {2, "EFSTATUS", "K2", "G", "w"}};
  cvtest::WriteFile(path, jtest::Journal(3, content));
  JournalEntryList kept;
  {
    auto journal = std::make_unique<JournalFile>(path);
    ASSERT_EQ(journal->entries.size(), 2u);
    kept = journal->entries;                    // copies share the loaded bytes
    JournalEntry moved = std::move(journal->entries[1]);
    kept.push_back(moved);
    journal->entries.clear();
    journal.reset();                            // the journal and its list are gone
  }
  // Gives this entry a key of its own; the others must keep theirs, although they came from the
  // same loaded bytes.
  kept[0].SetRecordKey("K9");
  EXPECT_EQ(jtest::Describe(kept), (std::vector<std::string>{"1 EFMAIN K9 F v", "2 EFSTATUS K2 G w", "2 EFSTATUS K2 G w"}));
  // The list goes from K9, K2, K2 to K9, K9, K2, and erasing the front moves the rest down by
  // assignment. Entries must survive being overwritten as well as copied.
  kept[1] = kept[0];
  kept.erase(kept.begin());
  EXPECT_EQ(jtest::Describe(kept), (std::vector<std::string>{"1 EFMAIN K9 F v", "2 EFSTATUS K2 G w"}));
}

// A load that breaks off keeps what it has but must know that it is partial. Rewriting the file
// from such a list would lose the entries that were never read.
TEST(JournalFile, AFailedReadKeepsWhatWasReadAndNeverRewrites) {
  cvtest::TempDir dir;
  std::string path = dir / "a.jn1";
  std::vector<E> content = {{1, "EFMAIN", "K1", "F", "v"}, {1, "EFMAIN", "K1", "F", "w"}, {2, "EFMAIN", "K2", "", ""}};
  const std::string bytes = jtest::Journal(3, content);
  cvtest::WriteFile(path, bytes);
  jtest::HookEnv env;
  // The first read delivers the counter and the first entry; the next fails.
  env.SetReadLimit(jtest::Journal(3, {content[0]}).size());
  int reads = 0;
  // Lets the first read through and fails the second with an I/O error; every other operation goes
  // ahead as usual.
  env.onFileOp = [&](const std::string&, const char* op) {
    if (std::string(op) == "read" && ++reads == 2) return platform::Status::Error(platform::Status::kIoError, 5, "bad sector");
    return platform::Status();
  };
  {
    JournalFile journal(path);
    // A read error does not make the load count as failed: the file stays open and the first entry
    // is there to use.
    EXPECT_TRUE(journal.isOpen);
    EXPECT_EQ(jtest::Describe(journal.entries), jtest::Describe({content[0]}));
    // Compaction would drop the first entry; from a partial load it must
    // write nothing.
    journal.Compact();
  }
  // Compared once the journal is gone, so a write made on destruction would show as well.
  EXPECT_EQ(cvtest::ReadFile(path), bytes);
}

// A missing file is not a busy one, so there is nothing to wait for.
TEST(JournalFile, MissingFileLoadsEmptyWithoutWaiting) {
  cvtest::TempDir dir;
  cvtest::FakeClock clock;
  JournalFile journal(dir / "none.jn1");
  EXPECT_FALSE(journal.isOpen);
  EXPECT_TRUE(journal.entries.empty());
  EXPECT_TRUE(clock.sleeps().empty());
}

// The counter reads 0 when fewer than 4 bytes are there or when the first byte is '{', the start
// of an entry. A counter of 123 has that very byte lowest and so reads 0 as well, whereas all ones
// is returned as it stands.
TEST(JournalFile, ShortOrCounterlessFilesReadCounterZero) {
  cvtest::TempDir dir;
  struct Case {
    std::string bytes;
    uint32_t counter;
  } cases[] = {{"", 0}, {"\x01\x02", 0}, {jtest::Encode({1, "T", "K", "F", "v"}), 0}, {jtest::Counter(123), 0},
               {jtest::Counter(0xFFFFFFFF), 0xFFFFFFFF}};
  for (const Case& c : cases) {
    std::string path = dir / "c.jn1";
    cvtest::WriteFile(path, c.bytes);
    JournalFile journal(path);
    EXPECT_EQ(journal.ReadUpdateCount(), c.counter);
  }
}

// A counted append raises the counter by one and an uncounted one keeps it: 41 becomes 42 or stays
// 41. A missing file starts from 0, so it ends at 1 or 0. Whatever the case, the list comes back
// empty and the file read-only.
TEST(AppendEntries, CounterRules) {
  cvtest::TempDir dir;
  E a{1, "EFMAIN", "K1", "F", "v"};
  struct Case {
    const char* name;
    std::string before;  // "-" for no file
    bool countUpdate;
    std::string after;
  } cases[] = {
      {"missing file, counted", "-", true, jtest::Journal(1, {a})},
      {"missing file, not counted", "-", false, jtest::Journal(0, {a})},
      {"empty file", "", true, jtest::Journal(1, {a})},
      {"counter raised", jtest::Counter(41), true, jtest::Journal(42, {a})},
      {"counter kept", jtest::Counter(41), false, jtest::Journal(41, {a})},
      {"counter 123 reads as none and becomes 1", jtest::Counter(123), false, jtest::Journal(1, {a})},
      // Too short to be a counter or an entry: the append must not write its
      // counter over its own first entry.
      {"stub shorter than a counter", std::string("\x01\x02", 2), true, jtest::Journal(1, {a})},
  };
  for (const Case& c : cases) {
    std::string path = dir / "j.jn1";
    ::chmod(path.c_str(), 0644);
    ::unlink(path.c_str());
    if (c.before != "-") cvtest::WriteFile(path, c.before);
    // Built again for each case, since AppendEntries empties the list it is given.
    JournalEntryList list = Entries({a});
    JournalFile::AppendEntries(list, path, c.countUpdate);
    EXPECT_TRUE(list.empty()) << c.name;
    EXPECT_EQ(cvtest::ReadFile(path), c.after) << c.name;
    EXPECT_TRUE(IsReadOnly(path)) << c.name;
  }
}

// Three entries take no more than two writes, so they can't be going out one at a time.
TEST(AppendEntries, WritesTheWholeAppendInOneCall) {
  cvtest::TempDir dir;
  jtest::HookEnv env;
  std::string path = dir / "j.jn1";
  std::vector<E> list = {{1, "A", "K1", "F", "v"}, {2, "B", "K2", "", ""}, {3, "C", "K3", "G", "w"}};
  JournalEntryList entries = Entries(list);
  JournalFile::AppendEntries(entries, path, true);
  // One write for counter and entries, one for the counter afterwards.
  EXPECT_EQ(env.Calls(cvtest::FileOp::kWrite), 2u);
  EXPECT_EQ(cvtest::ReadFile(path), jtest::Journal(1, list));
}

// With nothing to append, the call must not touch the disk at all: the counter stays at 5 although
// counting is asked for, the attribute is not set, and no missing file is created.
TEST(AppendEntries, EmptyListLeavesFileAndAttributesAlone) {
  cvtest::TempDir dir;
  std::string path = dir / "j.jn1";
  cvtest::WriteFile(path, jtest::Counter(5));
  JournalEntryList none;
  JournalFile::AppendEntries(none, path, true);
  EXPECT_EQ(cvtest::ReadFile(path), jtest::Counter(5));
  EXPECT_FALSE(IsReadOnly(path));
  JournalFile::AppendEntries(none, dir / "missing.jn1", true);
  EXPECT_FALSE(platform::DefaultEnv()->FileExists(dir / "missing.jn1"));
}

TEST(AppendEntries, AsksAfterRetriesAndRetriesOnOk) {
  cvtest::TempDir dir;
  cvtest::FakeClock clock;
  std::string path = dir / "j.jn1";
  cvtest::WriteFile(path, jtest::Counter(1));
  platform::BinaryFile holder;
  // Opened in the mode a load uses, so the append finds the journal held just as it would by
  // another loader.
  ASSERT_TRUE(holder.Open(path, journal::kLoadMode, nullptr));

  // OK once (another 21 attempts), then Cancel: the entries are dropped.
  jtest::BoxAnswers answers([](int n) { return n == 1 ? platform::kIdOk : platform::kIdCancel; });
  JournalEntryList list = Entries({{1, "A", "K", "F", "v"}});
  JournalFile::AppendEntries(list, path, true);
  EXPECT_TRUE(list.empty());
  ASSERT_EQ(answers.texts.size(), 2u);
  // 60 waits before the first box, 20 more after OK, and none after Cancel.
  EXPECT_EQ(clock.sleeps().size(), 60u + 20u + 0u);
  // The box names the journal and the system's error code; EWOULDBLOCK is what a lock held
  // elsewhere gives.
  EXPECT_NE(answers.texts[0].find("unable to open and update the following Clientra journal file:\n" + path +
                                  "\nError Code: " + std::to_string(EWOULDBLOCK) + "\n"),
            std::string::npos);
  holder.Close();
  EXPECT_EQ(cvtest::ReadFile(path), jtest::Counter(1));
  // The attribute is set even though the append was given up.
  EXPECT_TRUE(IsReadOnly(path));
}

// With no one to answer the box, the append must give up. Taking silence for OK would retry
// without end here, because every write fails.
TEST(AppendEntries, NoHandlerMeansCancel) {
  cvtest::TempDir dir;
  cvtest::FakeClock clock;
  jtest::HookEnv env;
  env.onFileOp = [](const std::string&, const char* op) {
    return std::string(op) == "write" ? platform::Status::Error(platform::Status::kNoSpace, ENOSPC, "full")
                                      : platform::Status();
  };
  std::string path = dir / "j.jn1";
  JournalEntryList list = Entries({{1, "A", "K", "F", "v"}});
  JournalFile::AppendEntries(list, path, true);
  // The entry is dropped as after a Cancel, and none of its bytes reach the file.
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(cvtest::ReadFile(path), "");
}

TEST(JournalFile, LoadStartsAfterTheCounter) {
  cvtest::TempDir dir;
  std::string path = dir / "a.jn1";
  std::vector<E> content;
  // 379 is 0x17B, so its lowest byte is 0x7B, the '{' that starts an entry. Scanning from offset 0
  // would take the counter for an entry and swallow real ones; the helper fills content with the
  // entries that should load.
  cvtest::WriteFile(path, jtest::CounterThatLooksLikeAnEntry(379, &content));
  JournalFile journal(path);
  EXPECT_EQ(jtest::Describe(journal.entries), jtest::Describe(content));
  EXPECT_TRUE(journal.skipped().empty());
  EXPECT_EQ(journal.ReadUpdateCount(), 0u);  // as readers take a low byte of '{'
}
