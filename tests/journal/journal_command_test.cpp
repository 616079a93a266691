// The host program's journal commands, run as built.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "journal_test_util.h"
#include "test_support.h"

using jtest::E;

namespace {

// The code stays -1 when the command could not be started or did not exit normally, so it can't be
// mistaken for a real exit code.
struct Result {
  int code = -1;
  std::string out;
};

// Runs the built program through the shell and collects its standard output. args is pasted into
// the command line as it is, so callers put quotes around paths. Standard error is dropped, and
// input comes from /dev/null so that a prompt meets end of file instead of hanging the test.
Result RunHost(const std::string& args) {
  std::string command = std::string(CVDBRX_BUILD_DIR) + "/bin/cvdbrx " + args + " 2>/dev/null </dev/null";
  Result r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // Called after the output has been read to its end, so the child is not cut off while writing.
  // pclose returns a wait status, not the exit code, hence the unpacking below.
  int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace

TEST(JournalCommand, DumpShowsCounterEntriesAndDamage) {
  cvtest::TempDir dir;
  std::string path = dir / "j.jn1";
  // The damage starts at offset 37: 4 bytes of counter plus an entry of 14 + 6 + 2 + 9 + 2 = 33. A
  // valid entry follows it, so the dump must also find its way back. The quote in that entry's key
  // tests JSON escaping.
  cvtest::WriteFile(path, jtest::Journal(12, {{1, "EFMAIN", "K1", "STATECODE", "NY", 3}}) + "bad" +
                              jtest::Encode({4, "all", "K\"2", "", ""}));
  Result text = RunHost("journal dump '" + path + "'");
  ASSERT_EQ(text.code, 0);
  EXPECT_NE(text.out.find("counter: 12\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("0: kind=1 auxCode=3 table=\"EFMAIN\" recordKey=\"K1\" field=\"STATECODE\" value=\"NY\""),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("offset 37, 3 bytes: damaged"), std::string::npos) << text.out;

  Result json = RunHost("journal dump --json '" + path + "'");
  ASSERT_EQ(json.code, 0);
  // The whole output is compared, so the order of the keys and the closing newline are part of
  // what is fixed here.
  EXPECT_EQ(json.out,
            "{\"path\":\"" + path +
                "\",\"counter\":12,\"entries\":[{\"kind\":1,\"auxCode\":3,\"table\":\"EFMAIN\",\"recordKey\":\"K1\","
                "\"field\":\"STATECODE\",\"value\":\"NY\"},{\"kind\":4,\"auxCode\":0,\"table\":\"all\",\"recordKey\":"
                "\"K\\\"2\",\"field\":\"\",\"value\":\"\"}],\"skipped\":[{\"offset\":37,\"length\":3,\"reason\":"
                "\"damaged\"}],\"rescuePending\":false}\n");
}

// Exit code 2 stands for a command line that is not understood, 6 for a well-formed command whose
// journal is missing.
TEST(JournalCommand, BadUseIsRefused) {
  cvtest::TempDir dir;
  EXPECT_EQ(RunHost("journal dump").code, 2);
  EXPECT_EQ(RunHost("journal list x").code, 2);
  EXPECT_EQ(RunHost("journal dump '" + (dir / "missing.jn1") + "'").code, 6);
  EXPECT_EQ(RunHost("--journal-failure sometimes journal dump x").code, 2);
  EXPECT_EQ(RunHost("repair-journals extra").code, 2);
}

// The program finds the journals by way of the settings: corprd18.ini names Corv18.ini, whose
// CurrYearDirectory points at "cy". Compaction runs first, so that the small journal can be
// checked as untouched before the repair changes it.
TEST(JournalCommand, RunsRepairAndCompactionThroughTheExports) {
  cvtest::TempDir dir;
  std::filesystem::create_directories(dir / "cy/sub");
  cvtest::WriteFile(dir / "corprd18.ini", "[SKU]\nID=Corvantis\nINIFile=Corv18.ini\n");
  cvtest::WriteFile(dir / "Corv18.ini", "[GlobalOptions]\nCurrYearDirectory=" + (dir / "cy") + "\n");
  std::vector<E> dup = {{1, "EFMAIN", "K2", "STATECODE", "NY"}, {1, "EFMAIN", "K1", "STATECODE", "NY"}};
  cvtest::WriteFile(dir / "cy/sub/a.jn1", jtest::Journal(3, dup));
  // Large, and every entry sets one field: compaction keeps one.
  std::string big = jtest::Counter(5);
  while (big.size() <= 204800) big += jtest::Encode({1, "EFMAIN", "K", "NAME", std::string(200, 'n')});
  // Each entry takes 14 + 6 + 1 + 4 + 200 = 225 bytes, so the loop stops after 911 of them at
  // 204979 bytes, just past the size at which compaction starts.
  cvtest::WriteFile(dir / "cy/big.jn1", big);

  std::string install = "--install-dir '" + dir.path() + "' ";
  ASSERT_EQ(RunHost(install + "compact-journals").code, 0);
  EXPECT_EQ(jtest::DescribeBytes(cvtest::ReadFile(dir / "cy/big.jn1")).size(), 1u);
  EXPECT_EQ(cvtest::ReadFile(dir / "cy/sub/a.jn1"), jtest::Journal(3, dup));  // small: left alone

  ASSERT_EQ(RunHost(install + "repair-journals").code, 0);
  // K2 duplicates K1, so its entry is replaced by one of kind 4, and the rewrite raises the
  // counter from 3 to 4.
  EXPECT_EQ(cvtest::ReadFile(dir / "cy/sub/a.jn1"),
            jtest::Journal(4, {{4, "EFMAIN", "K2", "", ""}, {1, "EFMAIN", "K1", "STATECODE", "NY"}}));
}

// Covers the three outcomes for a pending rescue copy: put back, dropped in favour of a finished
// rewrite, or moved aside. The dump only foretells them: the JSON run after the text run must
// still find the copy pending.
TEST(JournalCommand, DumpSaysWhatTheNextLoadDoesWithARescueCopy) {
  cvtest::TempDir dir;
  std::string path = dir / "j.jn1";
  E a{1, "EFMAIN", "K1", "STATECODE", "NY"}, b{0, "EFMAIN", "K1", "NAME", "Ann"};
  // Three entries, one of them repeated, against two in the rewrite. The "3 entries" foretold for
  // the cut-short case therefore come from the original.
  const std::string original = jtest::Journal(6, {a, a, b});
  const std::string rewrite = jtest::Encode(a) + jtest::Encode(b);
  struct Case {
    const char* name;
    std::string journal, copy, says;
  } cases[] = {
      {"cut short", jtest::Counter(6), jtest::RescueCopyBytes(original, rewrite, 6),
       "the rewrite was cut short: the journal as it was before it is put back, followed by what was appended "
       "since; the journal will hold 3 entries"},
      {"finished", jtest::Counter(6) + rewrite, jtest::RescueCopyBytes(original, rewrite, 6, 'W'),
       "the rewrite had finished: the journal is kept as it is"},
      {"unreadable", original, "junk",
       "the copy cannot be read as one: it is moved aside to " + path + ".rescue.unreadable"},
  };
  // Journal and copy are both written anew, so no case depends on what the one before left behind.
  for (const Case& c : cases) {
    cvtest::WriteFile(path, c.journal);
    cvtest::WriteFile(path + ".rescue", c.copy);
    Result text = RunHost("journal dump '" + path + "'");
    ASSERT_EQ(text.code, 0) << c.name;
    EXPECT_NE(text.out.find("rescue copy pending: " + path + ".rescue\n  the next load of the journal: " + c.says),
              std::string::npos)
        << c.name << "\n" << text.out;
    Result json = RunHost("journal dump --json '" + path + "'");
    EXPECT_NE(json.out.find("\"rescuePending\":true,\"rescueAction\":\"" + c.says), std::string::npos) << json.out;
  }
}

// A problem met while handling journals must reach the user twice: in the output of the run and in
// the log file CLTUNEUP.TXT.
TEST(JournalCommand, TheTuneUpsOutputTellsWhatTheJournalRunCouldNotDo) {
  cvtest::TempDir dir;
  std::string install = "--install-dir '" + dir.path() + "' ";
  ASSERT_EQ(RunHost("sample-install '" + dir.path() + "' --records 6").code, 0);
  const std::string journal = dir / "CY2018/ARCHIVE.jn1";
  // Without this check a change to the sample data would leave the rescue copy beside no journal,
  // and the failure further down would be hard to explain.
  ASSERT_TRUE(std::filesystem::exists(journal));
  cvtest::WriteFile(journal + ".rescue", "not a rescue copy");
  Result r = RunHost("--progress none " + install + "run");
  EXPECT_NE(r.out.find("    --Unreadable rescue copy of journal " + journal + " moved to " + journal +
                       ".rescue.unreadable"),
            std::string::npos)
      << r.out;
  // The unreadable copy is moved with its bytes intact, not deleted.
  EXPECT_EQ(cvtest::ReadFile(journal + ".rescue.unreadable"), "not a rescue copy");
  EXPECT_NE(cvtest::ReadFile(dir / "Common/CLTUNEUP.TXT").find("    --Unreadable rescue copy of journal "),
            std::string::npos);
}
