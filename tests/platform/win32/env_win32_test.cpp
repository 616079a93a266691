// The Windows Env: what the system itself decides (sharing, deletion of
// files in use or read-only, names without regard to case).
#include <gtest/gtest.h>

#include "platform/os/env.h"
#include "platform/os/path.h"
#include "test_support.h"

namespace {

using platform::DefaultEnv;
using platform::Status;

std::unique_ptr<platform::File> Open(const std::string& path, unsigned flags, Status* s) {
  std::unique_ptr<platform::File> f;
  *s = DefaultEnv()->OpenFile(path, flags, &f);
  return f;
}

TEST(Win32Env, ExclusiveOpenSharesNothing) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "t.dbf", "data");
  Status s;
  auto held = Open(dir / "t.dbf", platform::kOpenReadWrite | platform::kOpenExclusive, &s);
  ASSERT_TRUE(s.ok()) << s.ToString();

  struct Case {
    const char* what;
    unsigned flags;
  } cases[] = {
      {"exclusive", platform::kOpenReadWrite | platform::kOpenExclusive},
      {"plain read", platform::kOpenRead},
      {"truncating", platform::kOpenWrite | platform::kOpenCreate | platform::kOpenTruncate |
                         platform::kOpenExclusive},
  };
  for (const Case& c : cases) {
    auto other = Open(dir / "T.DBF", c.flags, &s);
    EXPECT_EQ(s.kind(), Status::kSharingViolation) << c.what << ": " << s.ToString();
    EXPECT_EQ(s.sysError(), 32) << c.what;  // ERROR_SHARING_VIOLATION
  }
  // The refused truncation left the content alone.
  uint64_t size = 0;
  ASSERT_TRUE(held->Size(&size).ok());
  EXPECT_EQ(size, 4u);
  ASSERT_TRUE(held->Close().ok());
  auto again = Open(dir / "t.dbf", platform::kOpenReadWrite | platform::kOpenExclusive, &s);
  EXPECT_TRUE(s.ok()) << s.ToString();
}

TEST(Win32Env, PlainOpensShareWithEachOtherButNotWithExclusive) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "t.dbf", "data");
  Status s;
  auto a = Open(dir / "t.dbf", platform::kOpenReadWrite, &s);
  ASSERT_TRUE(s.ok());
  auto b = Open(dir / "t.dbf", platform::kOpenRead, &s);
  EXPECT_TRUE(s.ok()) << s.ToString();
  auto c = Open(dir / "t.dbf", platform::kOpenReadWrite | platform::kOpenExclusive, &s);
  EXPECT_EQ(s.kind(), Status::kSharingViolation) << s.ToString();
}

TEST(Win32Env, RemoveRefusesFilesInUseOrReadOnly) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "open.tmp", "x");
  cvtest::WriteFile(dir / "ro.tmp", "x");
  Status s;
  auto held = Open(dir / "open.tmp", platform::kOpenRead, &s);
  ASSERT_TRUE(s.ok());
  s = DefaultEnv()->RemoveFile(dir / "open.tmp");
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(DefaultEnv()->FileExists(dir / "open.tmp"));
  held->Close();
  EXPECT_TRUE(DefaultEnv()->RemoveFile(dir / "open.tmp").ok());
  EXPECT_FALSE(DefaultEnv()->FileExists(dir / "open.tmp"));

  ASSERT_TRUE(DefaultEnv()->SetReadOnly(dir / "ro.tmp", true).ok());
  bool ro = false;
  ASSERT_TRUE(DefaultEnv()->IsReadOnly(dir / "ro.tmp", &ro).ok());
  EXPECT_TRUE(ro);
  s = DefaultEnv()->RemoveFile(dir / "ro.tmp");
  EXPECT_EQ(s.kind(), Status::kAccessDenied) << s.ToString();
  EXPECT_TRUE(DefaultEnv()->FileExists(dir / "ro.tmp"));
  ASSERT_TRUE(DefaultEnv()->SetReadOnly(dir / "ro.tmp", false).ok());
  EXPECT_TRUE(DefaultEnv()->RemoveFile(dir / "ro.tmp").ok());

  s = DefaultEnv()->RemoveFile(dir / "missing.tmp");
  EXPECT_EQ(s.kind(), Status::kNotFound);
}

TEST(Win32Env, RenameReplacesAndListsFindEveryEntry) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "new.dbf", "new");
  cvtest::WriteFile(dir / "Old.DBF", "old");
  ASSERT_TRUE(DefaultEnv()->CreateDirectory(dir / "Sub").ok());
  ASSERT_TRUE(DefaultEnv()->RenameFile(dir / "new.dbf", dir / "old.dbf").ok());
  EXPECT_EQ(cvtest::ReadFile(dir / "Old.DBF"), "new");
  EXPECT_TRUE(DefaultEnv()->SyncDirectory(dir.path()).ok());
  EXPECT_EQ(DefaultEnv()->SyncDirectory(dir / "none").kind(), Status::kNotFound);

  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(DefaultEnv()->ListDirectory(dir.path(), &entries).ok());
  ASSERT_EQ(entries.size(), 2u);
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  EXPECT_TRUE(platform::EqualsNoCase(entries[0].name, "old.dbf"));
  EXPECT_FALSE(entries[0].isDirectory);
  EXPECT_EQ(entries[1].name, "Sub");
  EXPECT_TRUE(entries[1].isDirectory);
  EXPECT_EQ(DefaultEnv()->ListDirectory(dir / "none", &entries).kind(), Status::kNotFound);

  // A target in use is not replaced.
  cvtest::WriteFile(dir / "third.dbf", "3");
  Status s;
  auto held = Open(dir / "old.dbf", platform::kOpenRead, &s);
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(DefaultEnv()->RenameFile(dir / "third.dbf", dir / "old.dbf").ok());
  EXPECT_EQ(cvtest::ReadFile(dir / "old.dbf"), "new");
}

TEST(Win32Env, ResolvesNamesAsStored) {
  cvtest::TempDir dir;
  ASSERT_TRUE(DefaultEnv()->CreateDirectory(dir / "Data").ok());
  cvtest::WriteFile(dir / "Data/efmain.cdx", "x");
  std::string root = DefaultEnv()->ResolvePath(dir.path());
  EXPECT_EQ(DefaultEnv()->ResolvePath(dir / "DATA\\EFMAIN.CDX"), root + "Data/efmain.cdx");
  EXPECT_EQ(DefaultEnv()->ResolvePath(dir / "data/New.txt"), root + "Data/New.txt");
  EXPECT_EQ(DefaultEnv()->ResolvePath(dir / "none/x/y"), root + "none/x/y");
  EXPECT_TRUE(DefaultEnv()->FileExists(dir / "DATA/Efmain.Cdx"));
  EXPECT_TRUE(DefaultEnv()->DirectoryExists(dir / "data"));
  EXPECT_FALSE(DefaultEnv()->DirectoryExists(dir / "data/efmain.cdx"));
  uint64_t size = 0;
  ASSERT_TRUE(DefaultEnv()->GetFileSize(dir / "data/EFMAIN.cdx", &size).ok());
  EXPECT_EQ(size, 1u);
}

TEST(Win32Env, OpensFollowTheirFlags) {
  cvtest::TempDir dir;
  Status s;
  EXPECT_EQ(Open(dir / "none", platform::kOpenRead, &s), nullptr);
  EXPECT_EQ(s.kind(), Status::kNotFound);
  auto f = Open(dir / "n.dat", platform::kOpenReadWrite | platform::kOpenCreateNew, &s);
  ASSERT_TRUE(s.ok()) << s.ToString();
  ASSERT_TRUE(f->WriteAt(10, "abc", 3).ok());
  uint64_t size = 0;
  ASSERT_TRUE(f->Size(&size).ok());
  EXPECT_EQ(size, 13u);
  char buf[8] = {};
  size_t got = 0;
  ASSERT_TRUE(f->ReadAt(11, buf, sizeof buf, &got).ok());
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(std::string(buf, got), "bc");
  ASSERT_TRUE(f->Truncate(11).ok());
  ASSERT_TRUE(f->Size(&size).ok());
  EXPECT_EQ(size, 11u);
  ASSERT_TRUE(f->Sync().ok());
  ASSERT_TRUE(f->Close().ok());

  Open(dir / "n.dat", platform::kOpenReadWrite | platform::kOpenCreateNew, &s);
  EXPECT_EQ(s.kind(), Status::kExists);
  auto r = Open(dir / "n.dat", platform::kOpenRead, &s);
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(r->Sync().ok());  // nothing to flush through a reading handle
  EXPECT_FALSE(r->WriteAt(0, "x", 1).ok());
  r->Close();
  auto t = Open(dir / "n.dat", platform::kOpenWrite | platform::kOpenTruncate, &s);
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(t->Size(&size).ok());
  EXPECT_EQ(size, 0u);
  t->Close();

  // A directory is not a file.
  Open(dir.path(), platform::kOpenRead, &s);
  EXPECT_EQ(s.kind(), Status::kNotRegularFile);
}

}  // namespace
