// The directory scan of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../settings/install_fixture.h"
#include "platform/os/env.h"
#include "tasks/reindex_task.h"

namespace {

// Scans a fresh temporary directory with a fresh task in each test. Both the returned count and
// the collected paths are checked, since they can go wrong separately.
class CollectFilesTest : public cvtest::InstallFixture {
 protected:
  void Touch(const std::string& name) { cvtest::WriteFile(data_ / name, "x"); }
  void MakeDir(const std::string& path) { ASSERT_TRUE(platform::DefaultEnv()->CreateDirectory(path).ok()); }
  // Sorts a copy, because a directory scan has no promised order. The order is by byte value, so
  // capitals come first: "OLD.DBF" stands before "c18.dbf".
  std::vector<std::string> Sorted() {
    std::vector<std::string> v = task_.tableFiles;
    std::sort(v.begin(), v.end());
    return v;
  }

  cvtest::TempDir data_;
  zDllReIndexClientra task_;
};

TEST_F(CollectFilesTest, MatchesWithoutRegardToCaseAndListsDirectoriesLikeFiles) {
  for (const char* n : {"EFMAIN.DBF", "c18.dbf", "Bpauth.Dbf", "EFMAIN.CDX", "notes.txt", "EFMAIN.DBF.BAK"}) Touch(n);
  MakeDir(data_ / "OLD.DBF");
  const std::string dir = data_.path().substr(0, data_.path().size() - 1);  // no trailing separator
  // Three files and the directory OLD.DBF make 4; the .CDX, .txt and .DBF.BAK names must not
  // match. The expected paths contain a separator that `dir` lacks, so the scan has to add it.
  EXPECT_EQ(task_.CollectFiles(dir, 214), 4);
  EXPECT_EQ(Sorted(), (std::vector<std::string>{data_ / "Bpauth.Dbf", data_ / "EFMAIN.DBF", data_ / "OLD.DBF",
                                                 data_ / "c18.dbf"}));
}

TEST_F(CollectFilesTest, LogFilesAndLogDirectoriesAreLeftOut) {
  for (const char* n : {"EFMAIN.DBF", "CVLOG.DBF", "mycvlog2.dbf", "CvLoG.dbf"}) Touch(n);
  // "cvlog" rules a name out wherever it stands and in whatever case, as in "mycvlog2.dbf", which
  // leaves one file of four.
  EXPECT_EQ(task_.CollectFiles(data_.path(), 214), 1);
  EXPECT_EQ(task_.tableFiles, (std::vector<std::string>{data_ / "EFMAIN.DBF"}));

  const std::string logDir = data_ / "CvLogs";
  MakeDir(logDir);
  cvtest::WriteFile(logDir + "/EFMAIN.DBF", "x");
  zDllReIndexClientra other;
  // The same EFMAIN.DBF that counted above is left out here because of the directory's own name.
  // The result is 0, not -1, as the directory does exist.
  EXPECT_EQ(other.CollectFiles(logDir, 214), 0);
  EXPECT_TRUE(other.tableFiles.empty());
}

TEST_F(CollectFilesTest, MissingDirectoryLeavesTheListAsItWas) {
  task_.tableFiles = {"kept"};
  // -1 tells a missing directory from one without matches, and the entry placed beforehand shows
  // that a failed scan does not clear the list.
  EXPECT_EQ(task_.CollectFiles(data_ / "absent", 214), -1);
  EXPECT_EQ(task_.tableFiles, (std::vector<std::string>{"kept"}));
}

TEST_F(CollectFilesTest, CallsAddUpAndTemporaryFilesHaveTheirOwnPattern) {
  for (const char* n : {"A.DBF", "~$save.tmp", "~$x", "~other.tmp"}) Touch(n);
  EXPECT_EQ(task_.CollectFiles(data_.path(), 214), 1);
  // The result is the length of the whole list, not the number just added: one table from the
  // first call plus "~$save.tmp" and "~$x" make 3. "~other.tmp" lacks the "$" and stays out.
  EXPECT_EQ(task_.CollectFiles(data_.path(), 215), 3);
  EXPECT_EQ(Sorted(), (std::vector<std::string>{data_ / "A.DBF", data_ / "~$save.tmp", data_ / "~$x"}));
  // Nothing is emptied between calls: the same files again.
  EXPECT_EQ(task_.CollectFiles(data_.path(), 214), 4);
}

TEST_F(CollectFilesTest, EmptyDirectory) {
  // An existing directory with nothing in it gives 0, where a missing one gives -1.
  EXPECT_EQ(task_.CollectFiles(data_.path(), 214), 0);
}

}  // namespace
