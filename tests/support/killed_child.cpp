#include "killed_child.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include "win32/child_process.h"
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace cvtest {
namespace {

const char kPointVariable[] = "CVDBRX_KILLED_CHILD";
constexpr int kUnkilled = 3;
#ifdef _WIN32
constexpr UINT kKilled = 137;  // KillSelf's code, as a shell reports SIGKILL
#endif

}  // namespace

[[noreturn]] void EndUnkilledChild() { std::_Exit(kUnkilled); }

#ifdef _WIN32

const char* KilledChildPoint() {
  const char* point = std::getenv(kPointVariable);
  return point && *point ? point : nullptr;
}

std::string RunKilledChild(const std::string& point, const std::function<void()>&) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!test) return "no current test to start again";
  wchar_t self[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n == MAX_PATH) return "no path of the test program";
  const std::wstring filter = Utf16(std::string(test->test_suite_name()) + "." + test->name());
  // The child inherits this process's own temporary directory (test_main)
  // and makes its own inside it, which stays when it dies and goes with
  // this one's.
  wchar_t temp[MAX_PATH + 1];
  DWORD t = ::GetTempPathW(MAX_PATH + 1, temp);
  if (t == 0 || t > MAX_PATH) return "no temporary directory";
  const std::wstring log = std::wstring(temp, t) + L"killed-child.log";
  ::SetEnvironmentVariableA(kPointVariable, point.c_str());
  const DWORD code = RunChild(L"\"" + std::wstring(self, n) + L"\" --gtest_filter=" + filter, log);
  ::SetEnvironmentVariableA(kPointVariable, nullptr);
  std::string output;
  if (FILE* f = ::_wfopen(log.c_str(), L"rb")) {
    char buf[4096];
    for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) output.append(buf, got);
    std::fclose(f);
  }
  ::DeleteFileW(log.c_str());
  if (code == kKilled) return "";
  if (code == DWORD(kUnkilled)) return "the child's run was never killed:\n" + output;
  return "the child ended with code " + std::to_string(code) + ":\n" + output;
}

#else

const char* KilledChildPoint() { return nullptr; }

std::string RunKilledChild(const std::string&, const std::function<void()>& body) {
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    body();
    EndUnkilledChild();
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return "waitpid failed";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return "";
  if (WIFEXITED(status) && WEXITSTATUS(status) == kUnkilled) return "the child's run was never killed";
  return "child status " + std::to_string(status);
}

#endif

}  // namespace cvtest
