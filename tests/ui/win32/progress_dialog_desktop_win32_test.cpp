// The progress window as the system draws it: a tune-up run by the host
// program over a sample installation, watched from outside through
// screenshots of the desktop. The caption, the text and a bar that fills
// are checked in the pixels, against the same texts drawn here with the
// system's fonts.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"
#include "win32/child_process.h"

namespace {

constexpr wchar_t kCaption[] = L"Corvantis - Clientra Tune-Up";
constexpr wchar_t kTableText[] = L"Reindexing clientra databases...";
constexpr int kTextId = 202, kBarId = 201;

// One screenshot of a screen rectangle, top-down 0x00RRGGBB pixels.
struct Shot {
  int width = 0, height = 0;
  std::vector<uint32_t> px;
  uint32_t At(int x, int y) const { return px[size_t(y) * size_t(width) + size_t(x)]; }
};

Shot Capture(HDC source, int left, int top, int width, int height) {
  Shot s;
  s.width = width;
  s.height = height;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC mem = ::CreateCompatibleDC(source);
  HBITMAP bmp = ::CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(mem, bmp);
  ::BitBlt(mem, 0, 0, width, height, source, left, top, SRCCOPY);
  ::GdiFlush();
  const auto* p = static_cast<const uint32_t*>(bits);
  s.px.assign(p, p + size_t(width) * size_t(height));
  for (uint32_t& c : s.px) c &= 0xFFFFFF;
  ::SelectObject(mem, old);
  ::DeleteObject(bmp);
  ::DeleteDC(mem);
  return s;
}

Shot CaptureScreen(const RECT& r) {
  HDC screen = ::GetDC(nullptr);
  Shot s = Capture(screen, r.left, r.top, r.right - r.left, r.bottom - r.top);
  ::ReleaseDC(nullptr, screen);
  return s;
}

// A system colour (0x00BBGGRR) as a pixel here (0x00RRGGBB).
uint32_t Rgb(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }

int Luma(uint32_t c) {
  int r = int((c >> 16) & 0xFF), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
  return (r * 299 + g * 587 + b * 114) / 1000;
}

// A text drawn dark on light with a font, as a mask of its inked pixels
// cut to their bounding box.
struct Ink {
  int width = 0, height = 0;
  std::vector<bool> on;
  int count = 0;
};

Ink Render(HFONT font, const std::wstring& text) {
  constexpr int kW = 800, kH = 60;
  HDC screen = ::GetDC(nullptr);
  HDC mem = ::CreateCompatibleDC(screen);
  HBITMAP bmp = ::CreateCompatibleBitmap(screen, kW, kH);
  HGDIOBJ oldBmp = ::SelectObject(mem, bmp);
  HGDIOBJ oldFont = ::SelectObject(mem, font);
  RECT all{0, 0, kW, kH};
  ::FillRect(mem, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  ::SetTextColor(mem, RGB(0, 0, 0));
  ::SetBkMode(mem, TRANSPARENT);
  ::DrawTextW(mem, text.c_str(), int(text.size()), &all, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
  Shot s = Capture(mem, 0, 0, kW, kH);
  ::SelectObject(mem, oldFont);
  ::SelectObject(mem, oldBmp);
  ::ReleaseDC(nullptr, screen);
  ::DeleteDC(mem);
  ::DeleteObject(bmp);
  int x0 = kW, y0 = kH, x1 = -1, y1 = -1;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (Luma(s.At(x, y)) < 128) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  Ink ink;
  if (x1 < 0) return ink;
  ink.width = x1 - x0 + 1;
  ink.height = y1 - y0 + 1;
  ink.on.resize(size_t(ink.width) * size_t(ink.height));
  for (int y = 0; y < ink.height; ++y)
    for (int x = 0; x < ink.width; ++x)
      if (Luma(s.At(x0 + x, y0 + y)) < 128) ink.on[size_t(y) * size_t(ink.width) + size_t(x)] = true, ++ink.count;
  return ink;
}

// Where in `area` of a shot the ink is seen best: the share of the ink's
// box whose pixels agree (inked where the text is, background elsewhere).
// A pixel's background is the commonest colour of its column in the area,
// which holds even under a gradient.
// A pixel is inked when its brightness is more than `threshold` away from
// its background; half the contrast of the text's colours makes smoothed
// edges fall as they do in the drawing here.
double BestMatch(const Shot& shot, const RECT& area, const Ink& ink, int threshold) {
  if (ink.count == 0) return 0;
  std::vector<int> background(size_t(shot.width), 0);
  for (int x = area.left; x < area.right; ++x) {
    std::map<uint32_t, int> seen;
    for (int y = area.top; y < area.bottom; ++y) ++seen[shot.At(x, y)];
    background[size_t(x)] =
        Luma(std::max_element(seen.begin(), seen.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
  }
  auto inked = [&](int x, int y) { return std::abs(Luma(shot.At(x, y)) - background[size_t(x)]) > threshold; };
  double best = 0;
  for (int dy = area.top; dy + ink.height <= area.bottom; ++dy) {
    for (int dx = area.left; dx + ink.width <= area.right; ++dx) {
      int agree = 0;
      for (int y = 0; y < ink.height; ++y)
        for (int x = 0; x < ink.width; ++x)
          agree += ink.on[size_t(y) * size_t(ink.width) + size_t(x)] == inked(dx + x, dy + y);
      best = std::max(best, double(agree) / double(ink.width * ink.height));
    }
  }
  return best;
}

// Filled part of the bar: the columns of its middle row in the system's
// highlight colour, which the bar fills with.
int FilledColumns(const Shot& shot, const RECT& bar) {
  uint32_t want = Rgb(::GetSysColor(COLOR_HIGHLIGHT));
  int y = (bar.top + bar.bottom) / 2, n = 0;
  for (int x = bar.left; x < bar.right; ++x) n += shot.At(x, y) == want;
  return n;
}

std::wstring TextOf(HWND hwnd) {
  wchar_t buf[256];
  int n = ::GetWindowTextW(hwnd, buf, 256);
  return std::wstring(buf, size_t(std::max(n, 0)));
}

// A top-level window of another process (the one made here is left out).
HWND FindOthersWindow(const wchar_t* cls, const wchar_t* title) {
  HWND w = nullptr;
  while ((w = ::FindWindowExW(nullptr, w, cls, title)) != nullptr) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(w, &pid);
    if (pid != ::GetCurrentProcessId()) return w;
  }
  return nullptr;
}

// A rectangle cut to a shot's bounds; false when nothing of it is left.
bool InShot(const Shot& shot, RECT* r) {
  const RECT all{0, 0, shot.width, shot.height}, given = *r;
  return ::IntersectRect(r, &given, &all) != 0;
}

// Where hwnd is in a shot of `origin`, cut to the shot; false when the
// window has gone meanwhile (the run may end at any moment) or lies outside.
bool Relative(HWND hwnd, const RECT& origin, const Shot& shot, RECT* out) {
  if (!::GetWindowRect(hwnd, out)) return false;
  ::OffsetRect(out, -origin.left, -origin.top);
  return InShot(shot, out);
}

// Writes a shot as a 24-bit BMP.
void SaveBmp(const Shot& s, const std::wstring& path) {
  int stride = (s.width * 3 + 3) & ~3;
  BITMAPFILEHEADER fh{};
  BITMAPINFOHEADER ih{};
  ih.biSize = sizeof ih;
  ih.biWidth = s.width;
  ih.biHeight = -s.height;
  ih.biPlanes = 1;
  ih.biBitCount = 24;
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof ih;
  fh.bfSize = fh.bfOffBits + DWORD(stride * s.height);
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return;
  std::fwrite(&fh, sizeof fh, 1, f);
  std::fwrite(&ih, sizeof ih, 1, f);
  std::vector<unsigned char> row(size_t(stride), 0);
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      uint32_t c = s.At(x, y);
      row[size_t(x) * 3] = c & 0xFF;
      row[size_t(x) * 3 + 1] = (c >> 8) & 0xFF;
      row[size_t(x) * 3 + 2] = (c >> 16) & 0xFF;
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
}

INT_PTR CALLBACK NothingDone(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

struct Seen {
  std::wstring text;
  int filled = 0;
  double captionMatch = 0, textMatch = 0;
  double strangerMatch = 0;  // of a text never shown, which must not be seen
  std::wstring control;       // the text control's text when shot
};

TEST(Win32ProgressDialog, TuneUpShowsCaptionTextAndAFillingBar) {
  cvtest::TempDir dir;
  const std::wstring bin = cvtest::ProgramDirectory(), install = cvtest::Utf16(dir / "install");
  const std::wstring host = L"\"" + bin + L"cvdbrx.exe\" ";
  // Tables large enough that the run lasts seconds under wine: with 2,000
  // records a table the watch below sees the bar at about ten fills (with
  // 8,000, at about seventeen, and writing them was most of the test's
  // time); it needs two.
  ASSERT_EQ(cvtest::RunChild(host + L"sample-install --records 2000 \"" + install + L"\"",
                             cvtest::Utf16(dir / "sample.log")),
            0u)
      << cvtest::ReadFile(dir / "sample.log");

  // The texts as this desktop draws them: the caption in its caption font,
  // the texts (the template's first) in the font of the dialog made here
  // from the same template.
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof ncm;
  ASSERT_TRUE(::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0));
  HFONT captionFont = ::CreateFontIndirectW(&ncm.lfCaptionFont);
  HWND mine = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(200), nullptr, NothingDone, 0);
  ASSERT_NE(mine, nullptr);
  HFONT textFont = reinterpret_cast<HFONT>(::SendMessageW(::GetDlgItem(mine, kTextId), WM_GETFONT, 0, 0));
  const Ink caption = Render(captionFont, kCaption);
  const Ink stranger = Render(textFont, L"Reindexing Clientra Files");
  const int captionThreshold =
      std::abs(Luma(Rgb(::GetSysColor(COLOR_ACTIVECAPTION))) - Luma(Rgb(::GetSysColor(COLOR_CAPTIONTEXT)))) / 2;
  const int textThreshold =
      std::abs(Luma(Rgb(::GetSysColor(COLOR_BTNFACE))) - Luma(Rgb(::GetSysColor(COLOR_BTNTEXT)))) / 2;
  std::map<std::wstring, Ink> texts{{L"Reindexing Database", Render(textFont, L"Reindexing Database")}};

  PROCESS_INFORMATION pi =
      cvtest::StartChild(host + L"--install-dir \"" + install + L"\" run", cvtest::Utf16(dir / "run.log"));
  ASSERT_NE(pi.hProcess, nullptr);
  std::vector<Seen> seen;
  Shot best;
  while (::WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
    HWND dlg = FindOthersWindow(L"#32770", kCaption);
    if (!dlg || !::IsWindowVisible(dlg)) {
      ::Sleep(10);
      continue;
    }
    RECT win;
    ::GetWindowRect(dlg, &win);
    POINT origin{0, 0};
    ::ClientToScreen(dlg, &origin);
    HWND textCtl = ::GetDlgItem(dlg, kTextId), barCtl = ::GetDlgItem(dlg, kBarId);
    if (!textCtl || !barCtl) continue;
    const std::wstring text = TextOf(textCtl);
    // Two shots alike: the window was not being painted meanwhile.
    Shot shot = CaptureScreen(win);
    ::Sleep(5);
    if (CaptureScreen(win).px != shot.px || !::IsWindow(dlg) || TextOf(textCtl) != text) continue;
    if (!texts.count(text)) texts[text] = Render(textFont, text);
    RECT captionBand{0, 0, shot.width, origin.y - win.top}, textArea, barArea;
    if (!InShot(shot, &captionBand) || !Relative(textCtl, win, shot, &textArea) ||
        !Relative(barCtl, win, shot, &barArea))
      continue;
    InflateRect(&textArea, 2, 2);
    InflateRect(&barArea, -1, -1);
    if (!InShot(shot, &textArea) || !InShot(shot, &barArea)) continue;
    // The screen may lag the control by a frame: the text shown is the
    // control's text now or one it had before.
    Seen s{L"", FilledColumns(shot, barArea), BestMatch(shot, captionBand, caption, captionThreshold), 0, 0, L""};
    s.strangerMatch = BestMatch(shot, textArea, stranger, textThreshold);
    for (const auto& [known, ink] : texts) {
      double m = BestMatch(shot, textArea, ink, textThreshold);
      if (m > s.textMatch) s.text = known, s.textMatch = m;
    }
    s.control = text;
    if (seen.empty() || s.filled != seen.back().filled || s.control != seen.back().control) {
      seen.push_back(s);
    } else {
      // The same state again. Under load the painter can stall between
      // filling the text's background and drawing the text, long enough
      // for two shots alike: a whole frame of the state supersedes it.
      Seen& last = seen.back();
      if (s.textMatch > last.textMatch) last.text = s.text, last.textMatch = s.textMatch;
      last.captionMatch = std::max(last.captionMatch, s.captionMatch);
      last.strangerMatch = std::max(last.strangerMatch, s.strangerMatch);
    }
    if (best.px.empty() && s.text == kTableText && s.textMatch >= 0.97 &&
        2 * s.filled >= barArea.right - barArea.left)
      best = shot;
    ::Sleep(20);
  }
  const DWORD code = cvtest::FinishChild(&pi);
  ::DestroyWindow(mine);
  ::DeleteObject(captionFont);
  EXPECT_EQ(code, 0u) << cvtest::ReadFile(dir / "run.log");
  // The picture of the window in the documentation comes from here, written
  // where CVDBRX_TEST_SCREENSHOT names when asked: the test writes nothing
  // outside its own folder otherwise.
  const char* screenshot = std::getenv("CVDBRX_TEST_SCREENSHOT");
  if (screenshot && *screenshot && !best.px.empty()) SaveBmp(best, cvtest::Utf16(screenshot));

  std::vector<int> tableFills;
  for (const Seen& s : seen) {
    EXPECT_LT(s.strangerMatch, 0.95) << "a text never shown was seen";
    EXPECT_GE(s.captionMatch, 0.97) << "caption not seen";
    EXPECT_GE(s.textMatch, 0.97) << "text not seen: " << std::string(s.text.begin(), s.text.end());
    if (s.text == kTableText) tableFills.push_back(s.filled);
  }
  ASSERT_GE(tableFills.size(), 2u) << "the tables' progress was not caught";
  EXPECT_TRUE(std::is_sorted(tableFills.begin(), tableFills.end()));
  EXPECT_LT(tableFills.front(), tableFills.back());
  EXPECT_GT(tableFills.back(), 0);
}

}  // namespace
