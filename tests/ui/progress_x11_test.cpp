// The progress window drawn on a real X server: Xvfb on a free display,
// screenshots through libX11 (loaded at run time, as the backend does).
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../database/db_test_util.h"
#include "platform/framework/dialog.h"
#include "platform/framework/message.h"
#include "platform/framework/window_backend.h"
#include "platform/framework/windows.h"
#include "platform/os/env.h"
#include "ui/progress.h"
#include "test_support.h"
#include "x11_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace {

// Screenshots of the root window through a connection of the test's own.
class Screen {
 public:
  bool Open(const std::string& display) {
    lib_ = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib_) return false;
    open_ = reinterpret_cast<Display* (*)(const char*)>(::dlsym(lib_, "XOpenDisplay"));
    close_ = reinterpret_cast<int (*)(Display*)>(::dlsym(lib_, "XCloseDisplay"));
    root_ = reinterpret_cast<::Window (*)(Display*, int)>(::dlsym(lib_, "XRootWindow"));
    getImage_ = reinterpret_cast<XImage* (*)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int)>(
        ::dlsym(lib_, "XGetImage"));
    createWindow_ = reinterpret_cast<::Window (*)(Display*, ::Window, int, int, unsigned, unsigned, unsigned,
                                                  unsigned long, unsigned long)>(::dlsym(lib_, "XCreateSimpleWindow"));
    mapRaised_ = reinterpret_cast<int (*)(Display*, ::Window)>(::dlsym(lib_, "XMapRaised"));
    destroyWindow_ = reinterpret_cast<int (*)(Display*, ::Window)>(::dlsym(lib_, "XDestroyWindow"));
    sync_ = reinterpret_cast<int (*)(Display*, int)>(::dlsym(lib_, "XSync"));
    if (!open_ || !close_ || !root_ || !getImage_ || !createWindow_ || !mapRaised_ || !destroyWindow_ || !sync_)
      return false;
    dpy_ = open_(display.c_str());
    return dpy_ != nullptr;
  }
  ~Screen() {
    if (dpy_) close_(dpy_);
  }
  // The pixels of one row of the screen, as 0xRRGGBB.
  std::vector<unsigned long> Row(int x, int y, int width) {
    std::vector<unsigned long> out;
    XImage* img = getImage_(dpy_, root_(dpy_, 0), x, y, unsigned(width), 1, AllPlanes, ZPixmap);
    if (!img) return out;
    for (int i = 0; i < width; ++i) out.push_back(XGetPixel(img, i, 0) & 0xFFFFFF);
    XDestroyImage(img);
    return out;
  }
  unsigned long At(int x, int y) {
    std::vector<unsigned long> r = Row(x, y, 1);
    return r.empty() ? ~0ul : r[0];
  }
  // Another program's window over the rect, then gone: what it covered is
  // left to its windows to paint again (the server fills their background).
  void CoverAndUncover(const platform::PixelRect& r) {
    ::Window w = createWindow_(dpy_, root_(dpy_, 0), r.left, r.top, unsigned(r.width()), unsigned(r.height()), 0, 0, 0);
    mapRaised_(dpy_, w);
    sync_(dpy_, False);
    destroyWindow_(dpy_, w);
    sync_(dpy_, False);
  }

 private:
  void* lib_ = nullptr;
  Display* dpy_ = nullptr;
  Display* (*open_)(const char*) = nullptr;
  int (*close_)(Display*) = nullptr;
  ::Window (*root_)(Display*, int) = nullptr;
  XImage* (*getImage_)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
  ::Window (*createWindow_)(Display*, ::Window, int, int, unsigned, unsigned, unsigned, unsigned long,
                            unsigned long) = nullptr;
  int (*mapRaised_)(Display*, ::Window) = nullptr;
  int (*destroyWindow_)(Display*, ::Window) = nullptr;
  int (*sync_)(Display*, int) = nullptr;
};

constexpr unsigned long kFill = 0x06B025;
constexpr unsigned long kBackground = 0xF0F0F0;

// Black pixels of the window's text line: the text as drawn.
int TextPixels(Screen& screen, const platform::PixelRect& win) {
  int dark = 0;
  for (int y = win.top + 11; y < win.top + 11 + 34; ++y)
    for (unsigned long px : screen.Row(win.left + 10, y, 380)) dark += px == 0;
  return dark;
}

int FilledPixels(Screen& screen, const platform::PixelRect& bar) {
  std::vector<unsigned long> row = screen.Row(bar.left, bar.top + bar.height() / 2, bar.width());
  int n = 0;
  for (unsigned long p : row) n += p == kFill;
  return n;
}

TEST(ProgressOnX11, DrawsTheWindowCentredWithTheBarFilledAsFarAsDispatched) {
  if (!cvtest::OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  // True colour, so pixels are their RGB values, and a black root, so the
  // window's edges show.
  cvtest::VirtualDisplay server;
  std::string error;
  ASSERT_TRUE(server.Start("1024x768x24", {"-cc", "4", "-br"}, &error)) << error;
  std::unique_ptr<platform::WindowBackend> x11 = platform::MakeX11Backend(server.name().c_str());
  ASSERT_NE(x11, nullptr) << "libX11 did not load or connect to " << server.name() << ": " << server.Outcome();
  Screen screen;
  ASSERT_TRUE(screen.Open(server.name())) << server.Outcome();
  platform::SetWindowBackend(x11.get());

  platform::PixelRect win, bar;
  {
    zCvDBRdxProgress p;
    ASSERT_NE(p.progressBar, nullptr);
    p.SetText("Reindexing clientra databases...");
    p.SetProgress(0, 4);
    win = platform::GetWindowRect(p.window());
    bar = platform::GetWindowRect(p.progressBar);

    // 408 by 93 pixels in the middle of the 1024 by 768 screen.
    EXPECT_EQ(win.left, (1024 - 408) / 2);
    EXPECT_EQ(win.top, (768 - 93) / 2);
    p.SetProgress(1, 4);  // paints what was there before: an empty bar
    EXPECT_EQ(screen.At(win.left, win.top), kBackground);
    EXPECT_EQ(screen.At(win.right - 1, win.bottom - 1), kBackground);
    EXPECT_EQ(screen.At(win.left - 1, win.top), 0u);
    EXPECT_EQ(screen.At(win.right, win.bottom - 1), 0u);
    EXPECT_EQ(FilledPixels(screen, bar), 0);

    // The text is drawn in black inside its control.
    int dark = 0;
    for (int y = win.top + 11; y < win.top + 11 + 34; ++y) {
      for (unsigned long px : screen.Row(win.left + 10, y, 380)) dark += px == 0;
    }
    EXPECT_GT(dark, 50);

    // Each step shows the position of the step before, once it dispatches.
    p.SetProgress(3, 4);
    int inner = bar.width() - 2;  // inside the border
    EXPECT_EQ(FilledPixels(screen, bar), inner / 4);
    p.SetProgress(3, 4);
    EXPECT_EQ(FilledPixels(screen, bar), inner * 3 / 4);
    p.SetProgress(4, 4);
    p.SetProgress(4, 4);
    EXPECT_EQ(FilledPixels(screen, bar), inner);

    // Hidden, then shown again by a new phase.
    platform::ShowWindow(p.window(), platform::kSwHide);
    EXPECT_EQ(screen.At(win.left + 5, win.top + 5), 0u);
    p.SetProgress(0, 8);
    p.SetProgress(2, 8);  // dispatch paints the shown window (range 8, position 4)
    EXPECT_EQ(screen.At(win.left + 5, win.top + 5), kBackground);
    EXPECT_EQ(FilledPixels(screen, bar), inner / 2);
  }
  // Destroyed: the screen is empty there again.
  EXPECT_EQ(screen.At(win.left + 5, win.top + 5), 0u);
  EXPECT_EQ(FilledPixels(screen, bar), 0);
  platform::SetWindowBackend(nullptr);
}

// A table another program holds: the run waits for it with the window up.
// Meanwhile the window says what it waits for, its messages are dispatched
// and what another window uncovered is painted again; then its own text
// comes back.
class WaitOnX11 : public dbtest::TaskTest {};

TEST_F(WaitOnX11, TheWindowSaysWhatItWaitsForAndIsRepaintedMeanwhile) {
  if (!cvtest::OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  cvtest::VirtualDisplay server;
  std::string error;
  ASSERT_TRUE(server.Start("1024x768x24", {"-cc", "4", "-br"}, &error)) << error;
  std::unique_ptr<platform::WindowBackend> x11 = platform::MakeX11Backend(server.name().c_str());
  ASSERT_NE(x11, nullptr) << server.Outcome();
  Screen screen;
  ASSERT_TRUE(screen.Open(server.name())) << server.Outcome();
  platform::SetWindowBackend(x11.get());

  const std::string table = dir / "EFMAIN.DBF";
  dbtest::WriteTable(table, {{"FILENAME", 'C', 12}}, {{false, {"TX1"}}});
  std::unique_ptr<platform::File> holder;
  ASSERT_TRUE(platform::DefaultEnv()->OpenFile(table, platform::kOpenReadWrite | platform::kOpenExclusive, &holder).ok());
  {
    zCvDBRdxProgress window;
    window.SetText("Reindexing clientra databases...");
    window.SetProgress(0, 2);
    window.SetProgress(1, 2);
    const platform::PixelRect win = platform::GetWindowRect(window.window());
    platform::Window* text = nullptr;
    for (platform::Window* c : platform::ChildWindows(window.window()))
      if (platform::GetDlgCtrlID(c) == 202) text = c;
    ASSERT_NE(text, nullptr);
    ASSERT_GT(TextPixels(screen, win), 50);

    std::vector<std::string> shown;
    std::vector<size_t> pending;
    std::vector<int> painted;
    clock.onSleep = [&](int n) {
      shown.push_back(platform::GetWindowText(text));
      pending.push_back(platform::PendingMessageCount());
      painted.push_back(TextPixels(screen, win));
      if (n == 1) {
        platform::PostMessage(window.window(), platform::kWmUser + 7);
        screen.CoverAndUncover(win);
      }
      if (n == 3) holder->Close();  // the other program lets go
    };
    tables.ReindexTable(table);
    clock.onSleep = nullptr;
    ASSERT_EQ(clock.sleeps().size(), 3u);
    EXPECT_EQ(shown[0], "Waiting for EFMAIN.DBF, held by another program, attempt 1 of 6");
    EXPECT_EQ(shown[2], "Waiting for EFMAIN.DBF, held by another program, attempt 3 of 6");
    // The message posted and the paint asked for in the first wait were
    // dealt with before the second.
    EXPECT_EQ(pending[1], 0u);
    EXPECT_GT(painted[1], 50);
    EXPECT_EQ(platform::GetWindowText(text), "Reindexing clientra databases...");
  }
  platform::SetWindowBackend(nullptr);
}

}  // namespace
