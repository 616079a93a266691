// The host program's own process on Windows (tools/process_setup.h), seen
// from inside: SSLKEYLOGFILE leaves the system's environment and the C
// run-time's, and with a secret configured Windows Error Reporting is not
// invoked for a crash, so it makes no dump. A run of the Linux program is
// seen from outside (HostProcess.*).
#include <gtest/gtest.h>

#include <cstdlib>

#include "tools/process_setup.h"

#include <windows.h>

namespace {

TEST(HostProcessWin32, NoKeyLogVariableAndNoErrorReportWithASecret) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"SSLKEYLOGFILE", L"C:\\keys.log"));
  ASSERT_EQ(_putenv("SSLKEYLOGFILE=C:\\keys.log"), 0);
  ASSERT_NE(std::getenv("SSLKEYLOGFILE"), nullptr);
  tool::PrepareProcess();
  EXPECT_EQ(std::getenv("SSLKEYLOGFILE"), nullptr);
  EXPECT_EQ(::GetEnvironmentVariableW(L"SSLKEYLOGFILE", nullptr, 0), 0u);
  EXPECT_EQ(::GetLastError(), DWORD(ERROR_ENVVAR_NOT_FOUND));

  ::SetErrorMode(0);
  tool::KeepOutOfDumps();
  EXPECT_NE(::GetErrorMode() & SEM_NOGPFAULTERRORBOX, 0u);
}

}  // namespace
