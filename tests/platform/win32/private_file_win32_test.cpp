// A file that decides where secrets go is used on Windows only when its
// access list lets nobody but this user, the administrators and the system
// account write it or change its access, and one of them owns it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/os/private_file.h"
#include "platform/os/win32/system_text.h"
#include "test_support.h"
// After the layer's headers, which take back the system's macros of its names.
#include <aclapi.h>
#include <sddl.h>

namespace {

using platform::Status;

// This user's security identifier as text ("S-1-5-21-...").
std::wstring UserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  DWORD n = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &n);
  std::string buf(n, '\0');
  std::wstring out;
  LPWSTR text = nullptr;
  if (n && ::GetTokenInformation(token, TokenUser, buf.data(), n, &n) &&
      ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
    out = text;
    ::LocalFree(text);
  }
  ::CloseHandle(token);
  return out;
}

// The owner and access list the system keeps for the file, as text.
std::wstring SecurityText(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (::GetNamedSecurityInfoW(platform::win32::Widen(path).c_str(), SE_FILE_OBJECT, what, nullptr, nullptr, nullptr,
                              nullptr, &sd) != ERROR_SUCCESS)
    return L"";
  LPWSTR text = nullptr;
  std::wstring out;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, what, &text, nullptr)) {
    out = text;
    ::LocalFree(text);
  }
  ::LocalFree(sd);
  return out;
}

bool SetSecurity(const std::string& path, SECURITY_INFORMATION what, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return false;
  BOOL ok = ::SetFileSecurityW(platform::win32::Widen(path).c_str(), what, sd);
  ::LocalFree(sd);
  return ok != 0;
}

TEST(Win32PrivateFile, UsedOnlyWhenNoOtherAccountMayWriteIt) {
  const std::wstring me = UserSid();
  ASSERT_FALSE(me.empty());
  cvtest::TempDir dir;
  const std::string path = dir / "cvdbrx.conf";
  struct Case {
    const char* what;
    const wchar_t* other;    // the entries besides this user's
    const wchar_t* trustee;  // the one they are for, as the list shows it
    const char* refusal;     // part of the reason; nullptr: used
  } cases[] = {
      {"this user alone", L"", L"", nullptr},
      {"read by everyone", L"(A;;FR;;;WD)", L";WD)", nullptr},
      {"the administrators and the system", L"(A;;FA;;;BA)(A;;FA;;;SY)", L";BA)", nullptr},
      {"written by everyone", L"(A;;FW;;;WD)", L";WD)", "writable by "},
      {"written by the users", L"(A;;FA;;;BU)", L";BU)", "writable by "},
      {"its access changed by anyone signed in", L"(A;;WD;;;AU)", L";AU)", "writable by "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cvtest::WriteFile(path, "[Engine]\r\nEncryptionKey=ABCDEFGHIJKLMNOP\r\n");
    ASSERT_TRUE(SetSecurity(path, DACL_SECURITY_INFORMATION, L"D:P(A;;FA;;;" + me + L")" + c.other));
    // Wine's access lists stand for POSIX modes: an entry for another group
    // than everyone is not kept there, and what is not kept is not tried.
    if (SecurityText(path).find(c.trustee) == std::wstring::npos) {
      std::printf("skipped (the system keeps no such entry): %s\n", c.what);
      continue;
    }
    std::string text = "left over";
    const Status s = platform::ReadPrivateFile(path, &text);
    if (!c.refusal) {
      EXPECT_TRUE(s.ok()) << s.ToString();
      EXPECT_EQ(text, "[Engine]\r\nEncryptionKey=ABCDEFGHIJKLMNOP\r\n");
    } else {
      EXPECT_EQ(s.kind(), Status::kAccessDenied);
      EXPECT_NE(s.message().find(c.refusal), std::string::npos) << s.message();
      EXPECT_EQ(text, "");
    }
  }
  ASSERT_TRUE(SetSecurity(path, DACL_SECURITY_INFORMATION, L"D:P(A;;FA;;;" + me + L")"));

  // Owned by the users' group: refused, whatever its access list. (Under
  // wine the owner is the POSIX one: CheckCommand.* gives the file away.)
  if (!SetSecurity(path, OWNER_SECURITY_INFORMATION, L"O:BU") || SecurityText(path).rfind(L"O:BU", 0) != 0) {
    std::printf("skipped (this account may not give a file away): another owner\n");
    return;
  }
  std::string text;
  const Status s = platform::ReadPrivateFile(path, &text);
  EXPECT_EQ(s.kind(), Status::kAccessDenied);
  EXPECT_NE(s.message().find("owned by "), std::string::npos) << s.message();
}

}  // namespace
