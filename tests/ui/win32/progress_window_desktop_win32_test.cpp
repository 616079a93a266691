// The progress window in this process on the Windows desktop: the system's
// dialog made from template 200 follows the window's text, range and
// position, and each step pumps the thread's system queue.
// The framework's headers before the system's, whose macros would rename
// its names (PeekMessage).
#include "platform/framework/message.h"
#include "platform/framework/window_backend.h"
#include "ui/progress.h"

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#undef PeekMessage

namespace {

constexpr wchar_t kCaption[] = L"Corvantis - Clientra Tune-Up";

class Win32ProgressWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = platform::MakeDesktopBackend();
    ASSERT_NE(backend_, nullptr);
    ASSERT_STREQ(backend_->name(), "win32");
    platform::SetWindowBackend(backend_.get());
  }
  void TearDown() override { platform::SetWindowBackend(nullptr); }

  // The system's dialog of this process with the window's caption.
  static HWND Dialog() {
    HWND w = nullptr;
    while ((w = ::FindWindowExW(nullptr, w, L"#32770", kCaption)) != nullptr) {
      DWORD pid = 0;
      ::GetWindowThreadProcessId(w, &pid);
      if (pid == ::GetCurrentProcessId()) return w;
    }
    return nullptr;
  }
  static HWND Bar() { return ::GetDlgItem(Dialog(), 201); }
  static int Low() { return int(::SendMessageW(Bar(), PBM_GETRANGE, TRUE, 0)); }
  static int High() { return int(::SendMessageW(Bar(), PBM_GETRANGE, FALSE, 0)); }
  static int Pos() { return int(::SendMessageW(Bar(), PBM_GETPOS, 0, 0)); }
  static std::wstring Text() {
    wchar_t buf[256];
    int n = ::GetWindowTextW(::GetDlgItem(Dialog(), 202), buf, 256);
    return std::wstring(buf, size_t(n > 0 ? n : 0));
  }

  std::unique_ptr<platform::WindowBackend> backend_;
};

TEST_F(Win32ProgressWindow, SystemDialogFollowsTextRangeAndPosition) {
  {
    zCvDBRdxProgress window;
    HWND dlg = Dialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(::IsWindowVisible(dlg));
    EXPECT_EQ(::GetWindowLongW(dlg, GWL_STYLE) & WS_SYSMENU, 0);  // no close box
    EXPECT_EQ(Text(), L"Reindexing Database");
    // Centred on the screen.
    RECT r;
    ::GetWindowRect(dlg, &r);
    EXPECT_LE(std::abs((r.left + r.right) / 2 - ::GetSystemMetrics(SM_CXSCREEN) / 2), 2);
    EXPECT_LE(std::abs((r.top + r.bottom) / 2 - ::GetSystemMetrics(SM_CYSCREEN) / 2), 2);

    window.SetText("Reindexing clientra databases...");
    EXPECT_EQ(Text(), L"Reindexing clientra databases...");
    window.SetProgress(0, 5);
    EXPECT_EQ(Low(), 0);
    EXPECT_EQ(High(), 5);
    EXPECT_EQ(Pos(), 0);
    for (int i = 1; i <= 5; ++i) {
      window.SetProgress(i, 5);
      EXPECT_EQ(Pos(), i);
    }
    // Only the low 16 bits of a range reach the bar; position 0 keeps the
    // bar where it is.
    window.SetProgress(0, 70000);
    EXPECT_EQ(High(), 4464);
    EXPECT_EQ(Pos(), 5);
    // Hidden, then shown again by the next start.
    platform::ShowWindow(window.window(), platform::kSwHide);
    EXPECT_FALSE(::IsWindowVisible(dlg));
    window.SetProgress(0, 3);
    EXPECT_TRUE(::IsWindowVisible(dlg));
  }
  EXPECT_EQ(Dialog(), nullptr);  // gone with the window
}

int g_delivered = 0;
LRESULT CALLBACK Counting(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP) ++g_delivered;
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

TEST_F(Win32ProgressWindow, EachStepPumpsTheThreadsSystemMessages) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = Counting;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"CvdbrxHostWindow";
  ASSERT_NE(::RegisterClassW(&wc), 0);
  HWND host = ::CreateWindowExW(0, wc.lpszClassName, L"host", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                wc.hInstance, nullptr);
  ASSERT_NE(host, nullptr);
  {
    zCvDBRdxProgress window;
    g_delivered = 0;
    ::PostMessageW(host, WM_APP, 0, 0);
    ::PostMessageW(host, WM_APP, 0, 0);
    window.SetProgress(0, 10);  // starts the bar, dispatches nothing
    EXPECT_EQ(g_delivered, 0);
    window.SetProgress(3, 10);
    EXPECT_EQ(g_delivered, 2);

    // A quit asked of the thread is its own loop's: the step leaves it for
    // that loop, in the framework's queue.
    ::PostQuitMessage(7);
    window.SetProgress(4, 10);
    platform::Message m;
    ASSERT_TRUE(platform::PeekMessage(&m, nullptr, 0, 0, platform::kPeekRemove));
    EXPECT_EQ(m.message, platform::kWmQuit);
    EXPECT_EQ(m.wParam, 7u);
  }
  ::DestroyWindow(host);
  ::UnregisterClassW(wc.lpszClassName, wc.hInstance);
}

}  // namespace
