#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/env.h"
#include "platform/path.h"
#include "test_support.h"

using platform::DefaultEnv;
using platform::Status;

TEST(Path, WildcardMatchesWithoutCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.DBF", "efmain.dbf", true}, {"*.DBF", "efmain.cdx", false}, {"~$*.*", "~$abc.tmp", true},
      {"~$*.*", "~$abc", true},      {"~$*.*", "x~$abc", false},     {"a?c", "ABC", true},
      {"a?c", "ac", false},          {"*", "", true},                {"*.dbf", "x.dbf.bak", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

TEST(Path, SplitsOnEitherSeparator) {
  EXPECT_EQ(platform::FileNamePart("C:\\Data\\efmain.dbf"), "efmain.dbf");
  EXPECT_EQ(platform::DirectoryPart("a/b\\c.txt"), "a/b\\");
  EXPECT_EQ(platform::WithTrailingSeparator("dir"), "dir/");
  EXPECT_EQ(platform::WithTrailingSeparator("dir\\"), "dir\\");
  EXPECT_EQ(platform::NormalizeSeparators("a\\b/c"), "a/b/c");
}

TEST(Env, ResolvesEveryElementWithoutCase) {
  cvtest::TempDir dir;
  std::filesystem::create_directories(dir / "Data");
  cvtest::WriteFile(dir / "Data/efmain.cdx", "x");
  Status s;
  EXPECT_TRUE(DefaultEnv()->FileExists(dir / "DATA/EFMAIN.CDX"));
  EXPECT_TRUE(DefaultEnv()->FileExists(dir.path() + "data\\Efmain.cdx"));
  EXPECT_EQ(DefaultEnv()->ResolvePath(dir / "data/EFMAIN.CDX"), dir / "Data/efmain.cdx");
  EXPECT_EQ(DefaultEnv()->ResolvePath(dir / "data/new.txt"), dir / "Data/new.txt");

  // Creating under another case replaces the existing file.
  std::unique_ptr<platform::File> f;
  ASSERT_TRUE(DefaultEnv()->OpenFile(dir / "DATA/EFMAIN.CDX", platform::kOpenWrite | platform::kOpenCreate |
                                                                  platform::kOpenTruncate, &f).ok());
  ASSERT_TRUE(f->WriteAt(0, "yy", 2).ok());
  f->Close();
  EXPECT_EQ(cvtest::ReadFile(dir / "Data/efmain.cdx"), "yy");
  EXPECT_FALSE(std::filesystem::exists(dir / "DATA/EFMAIN.CDX"));

  ASSERT_TRUE(DefaultEnv()->RemoveFile(dir / "data/EfMain.Cdx").ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "Data/efmain.cdx"));
}

TEST(Env, ExclusiveOpenExcludesInProcessAndAcrossProcesses) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "j.jn1", "abc");
  std::unique_ptr<platform::File> a, b;
  ASSERT_TRUE(DefaultEnv()->OpenFile(dir / "j.jn1", platform::kOpenReadWrite | platform::kOpenExclusive, &a).ok());
  Status s = DefaultEnv()->OpenFile(dir / "j.jn1", platform::kOpenReadWrite | platform::kOpenExclusive, &b);
  EXPECT_EQ(s.kind(), Status::kSharingViolation);

  pid_t pid = fork();
  if (pid == 0) {
    std::unique_ptr<platform::File> c;
    Status cs = DefaultEnv()->OpenFile(dir / "j.jn1", platform::kOpenRead | platform::kOpenExclusive, &c);
    _exit(cs.kind() == Status::kSharingViolation ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // A truncating exclusive open must not empty a file another open holds.
  s = DefaultEnv()->OpenFile(dir / "j.jn1", platform::kOpenWrite | platform::kOpenTruncate | platform::kOpenExclusive, &b);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(cvtest::ReadFile(dir / "j.jn1"), "abc");

  a->Close();
  EXPECT_TRUE(DefaultEnv()->OpenFile(dir / "j.jn1", platform::kOpenRead | platform::kOpenExclusive, &b).ok());
}

TEST(Env, ReadOnlyConventionUsesWriteBits) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "f", "1");
  ASSERT_TRUE(DefaultEnv()->SetReadOnly(dir / "f", true).ok());
  struct stat st;
  ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  bool ro = false;
  ASSERT_TRUE(DefaultEnv()->IsReadOnly(dir / "f", &ro).ok());
  EXPECT_TRUE(ro);
  mode_t mask = umask(022);
  ASSERT_TRUE(DefaultEnv()->SetReadOnly(dir / "f", false).ok());
  umask(mask);
  ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0200u);
}

TEST(Env, MissingFileIsNotFound) {
  cvtest::TempDir dir;
  std::unique_ptr<platform::File> f;
  Status s = DefaultEnv()->OpenFile(dir / "none", platform::kOpenRead, &f);
  EXPECT_EQ(s.kind(), Status::kNotFound);
  EXPECT_FALSE(DefaultEnv()->FileExists(dir / "none"));
}

TEST(Env, WriteFileAtomicallyReplaces) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "a.txt", "old");
  ASSERT_TRUE(platform::WriteFileAtomically(dir / "A.TXT", "new").ok());
  EXPECT_EQ(cvtest::ReadFile(dir / "a.txt"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "a.txt.tmp~"));
}
