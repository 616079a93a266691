// The journal writer's question on a Windows desktop, with no host to
// answer it: the system's message box, with the message, OK and Cancel and
// no icon, titled by the library. A watcher answers as a user would: OK
// first (the writer tries again), Cancel the second time (it gives up).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/library_state.h"
#include "journal/journal_file.h"
#include "platform/framework/app.h"
#include "platform/framework/message_box.h"
#include "test_support.h"

namespace {

struct Box {
  std::wstring title;
  std::vector<std::wstring> texts;  // of its static controls
  bool ok = false, cancel = false;   // the two buttons, shown
  int otherButtons = 0;
  bool icon = false;
};

std::wstring TextOf(HWND hwnd) {
  wchar_t buf[4096];
  int n = ::GetWindowTextW(hwnd, buf, 4096);
  return std::wstring(buf, size_t(n > 0 ? n : 0));
}

BOOL CALLBACK Inspect(HWND child, LPARAM param) {
  auto* box = reinterpret_cast<Box*>(param);
  wchar_t cls[64];
  ::GetClassNameW(child, cls, 64);
  if (!::IsWindowVisible(child)) return TRUE;
  if (lstrcmpiW(cls, L"Button") == 0) {
    int id = ::GetDlgCtrlID(child);
    if (id == IDOK && TextOf(child) == L"OK") box->ok = true;
    else if (id == IDCANCEL && TextOf(child) == L"Cancel") box->cancel = true;
    else ++box->otherButtons;
  } else if (lstrcmpiW(cls, L"Static") == 0) {
    if ((::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      if (::SendMessageW(child, STM_GETICON, 0, 0) != 0) box->icon = true;
    } else {
      box->texts.push_back(TextOf(child));
    }
  }
  return TRUE;
}

// A dialog of this process on screen, or none.
HWND FindOwnBox() {
  HWND w = nullptr;
  while ((w = ::FindWindowExW(nullptr, w, L"#32770", nullptr)) != nullptr) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(w, &pid);
    if (pid == ::GetCurrentProcessId() && ::IsWindowVisible(w)) return w;
  }
  return nullptr;
}

TEST(Win32MessageBox, JournalWriterAsksWithTheSystemsBoxAndTakesBothAnswers) {
  cvtest::TempDir dir;
  cvtest::FakeClock clock;
  platform::ModuleStateGuard library(LibraryModuleState());
  platform::MessageBoxHandler saved = platform::SetMessageBoxHandler({});
  const std::string path = dir / "FRONTDESK.jn1";
  cvtest::WriteFile(path, "");
  // Held as another workstation holds it: nothing else may open it.
  std::wstring wpath(path.begin(), path.end());
  HANDLE holder = ::CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  std::vector<Box> boxes;
  std::atomic<bool> done{false};
  std::thread user([&] {
    HWND last = nullptr;
    for (int waited = 0; !done && waited < 6000; ++waited) {
      HWND w = FindOwnBox();
      if (!w || w == last) {
        ::Sleep(10);
        continue;
      }
      ::Sleep(100);  // drawn and ready for input
      Box b;
      b.title = TextOf(w);
      ::EnumChildWindows(w, Inspect, reinterpret_cast<LPARAM>(&b));
      boxes.push_back(b);
      int answer = boxes.size() == 1 ? IDOK : IDCANCEL;
      ::PostMessageW(w, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), LPARAM(::GetDlgItem(w, answer)));
      last = w;
      waited = 0;
    }
  });
  JournalEntryList list;
  list.emplace_back(1, 0, "EFMAIN", "K1", "STATECODE", "NY");
  JournalFile::AppendEntries(list, path, true);
  done = true;
  user.join();
  ::CloseHandle(holder);
  platform::SetMessageBoxHandler(saved);

  EXPECT_TRUE(list.empty());
  // Asked once after the first 60 retries, then after 20 more.
  EXPECT_EQ(clock.sleeps().size(), 60u + 20u);
  ASSERT_EQ(boxes.size(), 2u);
  const std::string message = journal::AppendFailureText(path, ERROR_SHARING_VIOLATION);
  const std::wstring wmessage(message.begin(), message.end());
  for (const Box& b : boxes) {
    EXPECT_EQ(b.title, L"cvdbrx");
    EXPECT_TRUE(std::find(b.texts.begin(), b.texts.end(), wmessage) != b.texts.end());
    EXPECT_TRUE(b.ok);
    EXPECT_TRUE(b.cancel);
    EXPECT_EQ(b.otherButtons, 0);
    EXPECT_FALSE(b.icon);
  }
  EXPECT_EQ(cvtest::ReadFile(path), "");  // Cancel: nothing written
}

// A host that answers the question itself (the host program does, by
// --journal-failure where nobody can click) is asked instead: no system
// box comes up, and its answers count as a user's would.
TEST(Win32MessageBox, HostsOwnAnswerReplacesTheSystemsBox) {
  cvtest::TempDir dir;
  cvtest::FakeClock clock;
  platform::ModuleStateGuard library(LibraryModuleState());
  std::vector<std::string> asked;
  platform::MessageBoxHandler saved =
      platform::SetMessageBoxHandler([&](const std::string& text, platform::MessageBoxButtons buttons) {
        EXPECT_EQ(buttons, platform::kMbOkCancel);
        asked.push_back(text);
        return asked.size() == 1 ? platform::kIdOk : platform::kIdCancel;
      });
  const std::string path = dir / "FRONTDESK.jn1";
  cvtest::WriteFile(path, "");
  std::wstring wpath(path.begin(), path.end());
  HANDLE holder = ::CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  std::atomic<bool> done{false};
  std::atomic<int> boxes{0};
  std::thread watcher([&] {
    while (!done) {
      if (HWND w = FindOwnBox()) {
        ++boxes;
        ::PostMessageW(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      }
      ::Sleep(5);
    }
  });
  JournalEntryList list;
  list.emplace_back(1, 0, "EFMAIN", "K1", "STATECODE", "NY");
  JournalFile::AppendEntries(list, path, true);
  done = true;
  watcher.join();
  ::CloseHandle(holder);
  platform::SetMessageBoxHandler(saved);

  EXPECT_EQ(boxes, 0);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], journal::AppendFailureText(path, ERROR_SHARING_VIOLATION));
  EXPECT_EQ(clock.sleeps().size(), 60u + 20u);
  EXPECT_TRUE(list.empty());
}

}  // namespace
