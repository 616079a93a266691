// The Windows Env: what the system itself decides (sharing, deletion of
// files in use or read-only, names without regard to case, access lists).
//
// Wine 8 shows a POSIX link as what it points to and makes no links of its
// own (CreateSymbolicLink does nothing there), so the reparse-point checks
// cannot be shown under wine: devices and directories stand for them here.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/os/env.h"
#include "platform/os/path.h"
#include "platform/os/win32/system_text.h"
#include "test_support.h"
// After the layer's headers, which take back the system's macros of its names.
#include <aclapi.h>
#include <sddl.h>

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

// Paths built here take the system's separator, as the suite writes them.
TEST(Win32Path, BuildsWithBackslashes) {
  EXPECT_EQ(platform::WithTrailingSeparator("C:\\Corvantis/Clientra"), "C:\\Corvantis/Clientra\\");
  EXPECT_EQ(platform::NormalizeSeparators("C:/Corvantis\\Clientra/CLIENTS.DBF"), "C:\\Corvantis\\Clientra\\CLIENTS.DBF");
  EXPECT_EQ(platform::DirectoryPart("C:\\Corvantis\\CLTUNEUP.TXT"), "C:\\Corvantis\\");
}

TEST(Win32Env, ResolvesNamesAsStored) {
  cvtest::TempDir dir;
  ASSERT_TRUE(DefaultEnv()->CreateDirectory(dir / "Data").ok());
  cvtest::WriteFile(dir / "Data/efmain.cdx", "x");
  // In the system's form: '\\' between the names.
  std::string root = DefaultEnv()->ResolvePath(dir.path());
  EXPECT_EQ(root.find('/'), std::string::npos) << root;
  EXPECT_EQ(DefaultEnv()->ResolvePath(dir / "DATA\\EFMAIN.CDX"), root + "Data\\efmain.cdx");
  EXPECT_EQ(DefaultEnv()->ResolvePath(dir / "data/New.txt"), root + "Data\\New.txt");
  EXPECT_EQ(DefaultEnv()->ResolvePath(dir / "none/x/y"), root + "none\\x\\y");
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

// A file's access list as SDDL text ("D:P(A;;FA;;;S-1-...)"), or "" when
// it cannot be read.
std::string AccessText(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  std::wstring w = platform::win32::Widen(path);
  if (::GetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd) != ERROR_SUCCESS)
    return "";
  LPWSTR text = nullptr;
  std::string out;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
    out = platform::win32::Narrow(text);
    ::LocalFree(text);
  }
  ::LocalFree(sd);
  return out;
}

bool SetAccessText(const std::string& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) return false;
  BOOL ok = ::SetFileSecurityW(platform::win32::Widen(path).c_str(), DACL_SECURITY_INFORMATION, sd);
  ::LocalFree(sd);
  return ok != 0;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Win32Env, TemporariesAreNewPrivateAndRandomlyNamed) {
  cvtest::TempDir dir;
  std::unique_ptr<platform::File> a, b;
  ASSERT_TRUE(DefaultEnv()->CreateTempFile(dir.path(), "~$pk", &a).ok());
  ASSERT_TRUE(DefaultEnv()->CreateTempFile(dir.path(), "~$pk", &b).ok());
  EXPECT_NE(a->path(), b->path());
  for (const auto* f : {a.get(), b.get()}) {
    const std::string name = platform::FileNamePart(f->path());
    ASSERT_EQ(name.size(), 4u + 8u + 4u) << name;
    EXPECT_EQ(name.substr(0, 4), "~$pk");
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 4), 12u) << name;
    EXPECT_EQ(name.substr(12), ".tmp");
    // This user alone (wine adds the system account, as its access lists
    // stand for POSIX modes): no entry for everyone or the users' groups.
    const std::string access = AccessText(f->path());
    EXPECT_NE(access.find("(A;;FA;;;S-1-5-"), std::string::npos) << access;
    for (const char* group : {";;;WD)", ";;;BU)", ";;;AU)"}) EXPECT_EQ(Count(access, group), 0u) << access;
  }
  ASSERT_TRUE(a->WriteAt(0, "temp", 4).ok());
  char buf[4];
  ASSERT_TRUE(a->ReadExact(0, buf, 4).ok());
  EXPECT_EQ(std::string(buf, 4), "temp");

  std::unique_ptr<platform::File> f;
  EXPECT_EQ(DefaultEnv()->CreateTempFile(dir.path(), "a\\b", &f).kind(), Status::kInvalidArgument);
  EXPECT_EQ(DefaultEnv()->CreateTempFile(dir / "none", "x", &f).kind(), Status::kNotFound);
}

TEST(Win32Env, MatchAccessCarriesTheAccessListAndReadOnly) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "TABLE.DBF", "table");
  ASSERT_TRUE(SetAccessText(dir / "TABLE.DBF", L"D:P(A;;FA;;;WD)(A;;FR;;;BU)"));
  ASSERT_TRUE(DefaultEnv()->SetReadOnly(dir / "TABLE.DBF", true).ok());
  // Wine's lists stand for POSIX modes, where read-only shows too.
  const std::string wanted = AccessText(dir / "TABLE.DBF");
  ASSERT_EQ(Count(wanted, ";;;WD)"), 1u) << wanted;

  std::unique_ptr<platform::File> f;
  ASSERT_TRUE(DefaultEnv()->CreateTempFile(dir.path(), "~$", &f).ok());
  const std::string temp = f->path();
  ASSERT_TRUE(DefaultEnv()->MatchAccess(f.get(), dir / "table.dbf").ok());
  ASSERT_TRUE(f->Close().ok());
  EXPECT_EQ(AccessText(temp), wanted);
  bool ro = false;
  ASSERT_TRUE(DefaultEnv()->IsReadOnly(temp, &ro).ok());
  EXPECT_TRUE(ro);

  // A writable original gives a writable file, and nothing else is matched.
  ASSERT_TRUE(DefaultEnv()->CreateDirectory(dir / "sub").ok());
  cvtest::WriteFile(dir / "open.dbf", "x");
  ASSERT_TRUE(DefaultEnv()->CreateTempFile(dir.path(), "~$", &f).ok());
  ASSERT_TRUE(DefaultEnv()->MatchAccess(f.get(), dir / "open.dbf").ok());
  ASSERT_TRUE(DefaultEnv()->IsReadOnly(f->path(), &ro).ok());
  EXPECT_FALSE(ro);
  EXPECT_EQ(DefaultEnv()->MatchAccess(f.get(), dir / "sub").kind(), Status::kNotRegularFile);
  EXPECT_EQ(DefaultEnv()->MatchAccess(f.get(), dir / "none").kind(), Status::kNotFound);
  f.reset();

  ASSERT_TRUE(DefaultEnv()->SetReadOnly(temp, false).ok());
  ASSERT_TRUE(DefaultEnv()->SetReadOnly(dir / "TABLE.DBF", false).ok());
}

// What is not a regular file is refused by every call that needs one, and
// the listing says what each entry is.
TEST(Win32Env, DevicesAndDirectoriesAreNotRegularFiles) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "file.dbf", "x");
  ASSERT_TRUE(DefaultEnv()->CreateDirectory(dir / "sub").ok());
  Status s;
  for (unsigned flags : {unsigned(platform::kOpenRead),
                         unsigned(platform::kOpenWrite | platform::kOpenCreate | platform::kOpenTruncate)}) {
    EXPECT_EQ(Open(dir / "NUL", flags, &s), nullptr);
    EXPECT_EQ(s.kind(), Status::kNotRegularFile) << flags << " " << s.ToString();
    EXPECT_EQ(Open(dir / "sub", flags, &s), nullptr);
    EXPECT_EQ(s.kind(), Status::kNotRegularFile) << flags << " " << s.ToString();
  }
  EXPECT_EQ(DefaultEnv()->RemoveFile(dir / "sub").kind(), Status::kNotRegularFile);
  EXPECT_TRUE(DefaultEnv()->DirectoryExists(dir / "sub"));
  EXPECT_EQ(DefaultEnv()->SetReadOnly(dir / "sub", true).kind(), Status::kNotRegularFile);
  bool ro = true;
  ASSERT_TRUE(DefaultEnv()->IsReadOnly(dir / "sub", &ro).ok());
  EXPECT_FALSE(ro);

  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(DefaultEnv()->ListDirectory(dir.path(), &entries).ok());
  ASSERT_EQ(entries.size(), 2u);
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  EXPECT_TRUE(entries[0].isRegular);
  EXPECT_FALSE(entries[0].isDirectory || entries[0].isLink);
  EXPECT_TRUE(entries[1].isDirectory);
  EXPECT_FALSE(entries[1].isRegular || entries[1].isLink);
}

// A file held exclusively still takes attribute changes, as on the system's
// own tools; its removal waits for the holder.
TEST(Win32Env, AttributesChangeOnAHeldFileButRemovalWaits) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "held.dbf", "x");
  Status s;
  auto held = Open(dir / "held.dbf", platform::kOpenReadWrite | platform::kOpenExclusive, &s);
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(DefaultEnv()->RemoveFile(dir / "held.dbf").kind(), Status::kSharingViolation);
  ASSERT_TRUE(DefaultEnv()->SetReadOnly(dir / "held.dbf", true).ok());
  ASSERT_TRUE(DefaultEnv()->SetReadOnly(dir / "held.dbf", false).ok());
  held.reset();
  EXPECT_TRUE(DefaultEnv()->RemoveFile(dir / "held.dbf").ok());
  EXPECT_FALSE(DefaultEnv()->FileExists(dir / "held.dbf"));
}

}  // namespace
