// The path rule of the Windows file calls: a path of 248 characters or more
// goes in the system's long-path form, so that what the library makes
// beside a table (temporaries, rescue copies, spill files, all with names
// longer than the table's) works wherever the table's own path does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/os/env.h"
#include "platform/os/win32/long_path.h"
#include "test_support.h"

namespace {

using platform::win32::FileCallPath;
using platform::win32::kShortPathLimit;
using platform::win32::LongPathForm;

// A full path of exactly n characters under root.
std::wstring PathOfLength(const std::wstring& root, size_t n) {
  std::wstring p = root;
  while (p.size() + 11 < n) p += L"\\directory";
  p += L"\\";
  p += std::wstring(n - p.size(), L'x');
  return p;
}

TEST(Win32LongPath, LongFullPathsTakeTheLongFormAndShortOnesStayAsTheyAre) {
  const std::wstring justShort = PathOfLength(L"C:", kShortPathLimit - 1);
  const std::wstring justLong = PathOfLength(L"C:", kShortPathLimit);
  const std::wstring uncLong = PathOfLength(L"\\\\server\\share", 300);
  const struct {
    const char* what;
    std::wstring full, form;
  } kCases[] = {
      {"short", justShort, justShort},
      {"the first long length", justLong, L"\\\\?\\" + justLong},
      {"a share", uncLong, L"\\\\?\\UNC\\" + uncLong.substr(2)},
      {"already in the long form", L"\\\\?\\" + justLong, L"\\\\?\\" + justLong},
      {"a device", L"\\\\.\\" + justLong, L"\\\\.\\" + justLong},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LongPathForm(c.full), c.form);
    EXPECT_EQ(FileCallPath(c.full), c.form);
  }
}

TEST(Win32LongPath, ALongPathIsMadeFullBeforeItsLongForm) {
  // The long form is taken literally, so '/' and '..' are resolved first.
  const std::wstring base = PathOfLength(L"C:", 200);
  const std::wstring tail(60, L'y');
  EXPECT_EQ(FileCallPath(base + L"/sub/../" + tail), L"\\\\?\\" + base + L"\\" + tail);
  // A short relative path is left to the system.
  EXPECT_EQ(FileCallPath(L"relative/name.dbf"), L"relative/name.dbf");
}

// Files made, renamed, listed and removed where the path passes the short
// form's limit, as a pack does beside a table there. (wine has no limit of
// its own, so this shows that the long form is well made.)
TEST(Win32LongPath, TablesTemporariesBesideALongPathWork) {
  cvtest::TempDir dir;
  platform::Env* env = platform::DefaultEnv();
  const std::string root = dir.path().substr(0, dir.path().size() - 1);
  std::string deep = root;
  while (deep.size() < 300) {
    deep += "/a-directory-with-a-long-name";
    ASSERT_TRUE(env->CreateDirectory(deep).ok()) << deep.size();
  }
  const std::string table = deep + "/CLIENTS.DBF";
  std::unique_ptr<platform::File> f;
  ASSERT_TRUE(env->OpenFile(table, platform::kOpenReadWrite | platform::kOpenCreate, &f).ok());
  ASSERT_TRUE(f->WriteAt(0, "table", 5).ok());
  ASSERT_TRUE(f->Close().ok());
  std::unique_ptr<platform::File> temp;
  ASSERT_TRUE(env->CreateTempFile(deep, "CLIENTS.DBF.pack-", &temp).ok());
  ASSERT_TRUE(temp->WriteAt(0, "packed", 6).ok());
  const std::string tempPath = temp->path();
  ASSERT_TRUE(temp->Close().ok());
  EXPECT_TRUE(env->RenameFile(tempPath, table).ok());
  uint64_t size = 0;
  EXPECT_TRUE(env->GetFileSize(table, &size).ok());
  EXPECT_EQ(size, 6u);
  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(env->ListDirectory(deep, &entries).ok());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "CLIENTS.DBF");
  EXPECT_TRUE(env->SetReadOnly(table, true).ok());
  EXPECT_FALSE(env->RemoveFile(table).ok());
  EXPECT_TRUE(env->SetReadOnly(table, false).ok());
  EXPECT_TRUE(env->RemoveFile(table).ok());
  EXPECT_FALSE(env->FileExists(table));
  while (deep.size() > root.size()) {
    EXPECT_TRUE(env->RemoveDirectory(deep).ok());
    deep.resize(deep.rfind('/'));
  }
}

}  // namespace
