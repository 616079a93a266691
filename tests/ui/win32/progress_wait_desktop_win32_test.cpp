// A table another program holds, on the Windows desktop: while the run waits
// for it the system's progress dialog says what it waits for and the
// thread's system messages are dispatched (a window that pumps nothing for
// five seconds is marked as not responding); its own text comes back after.
// The framework's headers before the system's, whose macros would rename
// its names (PeekMessage).
#include "../../database/db_test_util.h"
#include "platform/framework/window_backend.h"
#include "platform/os/env.h"
#include "ui/progress.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kCaption[] = L"Corvantis - Clientra Tune-Up";

HWND Dialog() {
  HWND w = nullptr;
  while ((w = ::FindWindowExW(nullptr, w, L"#32770", kCaption)) != nullptr) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(w, &pid);
    if (pid == ::GetCurrentProcessId()) return w;
  }
  return nullptr;
}

std::wstring Text() {
  wchar_t buf[256];
  int n = ::GetWindowTextW(::GetDlgItem(Dialog(), 202), buf, 256);
  return std::wstring(buf, size_t(n > 0 ? n : 0));
}

int g_delivered = 0;
LRESULT CALLBACK Counting(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP) ++g_delivered;
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

class Win32Wait : public dbtest::TaskTest {};

TEST_F(Win32Wait, TheDialogSaysWhatItWaitsForAndItsMessagesAreDispatched) {
  std::unique_ptr<platform::WindowBackend> desktop = platform::MakeDesktopBackend();
  ASSERT_NE(desktop, nullptr);
  platform::SetWindowBackend(desktop.get());
  WNDCLASSW wc{};
  wc.lpfnWndProc = Counting;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"CvdbrxWaitHost";
  ASSERT_NE(::RegisterClassW(&wc), 0);
  HWND host = ::CreateWindowExW(0, wc.lpszClassName, L"host", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                wc.hInstance, nullptr);
  ASSERT_NE(host, nullptr);

  const std::string table = dir / "EFMAIN.DBF";
  dbtest::WriteTable(table, {{"FILENAME", 'C', 12}}, {{false, {"TX1"}}});
  std::unique_ptr<platform::File> holder;  // shares nothing: another program's hold
  ASSERT_TRUE(platform::DefaultEnv()->OpenFile(table, platform::kOpenReadWrite | platform::kOpenExclusive, &holder).ok());
  {
    zCvDBRdxProgress window;
    window.SetText("Reindexing clientra databases...");
    window.SetProgress(0, 2);
    window.SetProgress(1, 2);
    ASSERT_NE(Dialog(), nullptr);

    std::vector<std::wstring> shown;
    std::vector<int> delivered;
    g_delivered = 0;
    clock.onSleep = [&](int n) {
      shown.push_back(Text());
      delivered.push_back(g_delivered);
      if (n == 1) ::PostMessageW(host, WM_APP, 0, 0);
      if (n == 3) holder->Close();  // the other program lets go
    };
    tables.ReindexTable(table);
    clock.onSleep = nullptr;
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], L"Waiting for EFMAIN.DBF, held by another program, attempt 1 of 6");
    EXPECT_EQ(shown[1], L"Waiting for EFMAIN.DBF, held by another program, attempt 2 of 6");
    // Posted during the first wait, dispatched before the second.
    EXPECT_EQ(delivered[0], 0);
    EXPECT_EQ(delivered[1], 1);
    EXPECT_EQ(Text(), L"Reindexing clientra databases...");
  }
  ::DestroyWindow(host);
  ::UnregisterClassW(wc.lpszClassName, wc.hInstance);
  platform::SetWindowBackend(nullptr);
}

}  // namespace
