// Another program's top-level window is found by the window search, and
// its entry goes with the window.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/framework/windows.h"

namespace {

// Waits, in real time (an outside program is starting), until the system
// lists a window of the class; false after about ten seconds.
bool WaitForClass(const wchar_t* cls, bool present) {
  for (int i = 0; i < 200; ++i) {
    if ((::FindWindowW(cls, nullptr) != nullptr) == present) return true;
    ::Sleep(50);
  }
  return false;
}

TEST(Win32Desktop, OtherProgramsWindowsJoinTheSearch) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  wchar_t command[] = L"notepad.exe";
  ASSERT_TRUE(::CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  bool shown = WaitForClass(L"Notepad", true);
  if (shown) {
    platform::Window* w = platform::FindNextWindowOfClass(nullptr, "NOTEPAD");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->className, "Notepad");
    EXPECT_NE(platform::GetWindowTitle(w).find("Notepad"), std::string::npos) << platform::GetWindowTitle(w);
  }
  ::TerminateProcess(pi.hProcess, 0);
  ::WaitForSingleObject(pi.hProcess, 10000);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  ASSERT_TRUE(shown) << "notepad's window did not appear";
  ASSERT_TRUE(WaitForClass(L"Notepad", false));
  EXPECT_EQ(platform::FindNextWindowOfClass(nullptr, "Notepad"), nullptr);
}

}  // namespace
