// Choosing the window backend, the backend that shows nothing, and the
// code-page conversion the text backends share.
#include "platform/framework/window_backend.h"

#include <unistd.h>

#include <mutex>

#include "platform/os/host_link.h"

namespace platform {
namespace {

class NullBackend : public WindowBackend {
 public:
  const char* name() const override { return "none"; }
  std::unique_ptr<DialogSurface> CreateSurface(Window*, const DialogView&) override { return nullptr; }
  PixelRect ScreenRect() override { return PixelRect{0, 0, 1024, 768}; }
};

// Everything here is guarded by mu. An installed backend wins over a chosen one; chosen points
// into owned and is nullptr until the mode is next resolved.
struct Selection {
  std::mutex mu;
  WindowMode mode = WindowMode::kAuto;
  WindowBackend* installed = nullptr;
  WindowBackend* chosen = nullptr;
  // Backends stay alive for the process: dialogs made under an earlier
  // mode still show through theirs.
  std::vector<std::unique_ptr<WindowBackend>> owned;
};

Selection& Sel() {
  static Selection* s = new Selection;
  return *s;
}

std::unique_ptr<WindowBackend> Choose(WindowMode mode) {
  switch (mode) {
    case WindowMode::kNone:
      return MakeNullBackend();
    case WindowMode::kJson:
      return MakeJsonBackend(stderr);
    case WindowMode::kTty:
      return MakeTerminalBackend(stderr);
    case WindowMode::kAuto:
      break;
  }
  // Reached for kAuto only, since the other cases return. A desktop that cannot be had comes back
  // as nullptr and falls through to the terminal test.
  if (std::unique_ptr<WindowBackend> desktop = MakeDesktopBackend()) return desktop;
  if (::isatty(STDERR_FILENO)) return MakeTerminalBackend(stderr);
  return MakeNullBackend();
}

// UTF-16 of Windows-1252 bytes 0x80 to 0x9F; the five unassigned bytes map
// to the control characters of the same value, as the system's conversion
// does.
constexpr uint16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

std::unique_ptr<WindowBackend> MakeNullBackend() { return std::make_unique<NullBackend>(); }

// The match is exact and case-sensitive; on false *mode keeps its old value, so a caller can set a
// default first.
bool ParseWindowMode(const std::string& text, WindowMode* mode) {
  static const struct {
    const char* name;
    WindowMode mode;
  } kModes[] = {{"auto", WindowMode::kAuto}, {"tty", WindowMode::kTty}, {"json", WindowMode::kJson},
                {"none", WindowMode::kNone}};
  for (const auto& m : kModes) {
    if (text == m.name) {
      *mode = m.mode;
      return true;
    }
  }
  return false;
}

const char* WindowModeName(WindowMode mode) {
  switch (mode) {
    case WindowMode::kAuto: return "auto";
    case WindowMode::kTty: return "tty";
    case WindowMode::kJson: return "json";
    case WindowMode::kNone: return "none";
  }
  return "auto";
}

void SetWindowMode(WindowMode mode) {
  Selection& s = Sel();
  std::lock_guard<std::mutex> lock(s.mu);
  s.mode = mode;
  // Only forgets the pointer; the backend itself stays in owned. The next CurrentWindowBackend
  // call makes a new one, even when the same mode is set again.
  s.chosen = nullptr;
}

WindowMode GetWindowMode() {
  Selection& s = Sel();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.mode;
}

WindowBackend* CurrentWindowBackend() {
  Selection& s = Sel();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.installed) return s.installed;
  }
  // A host program in another module shows the library's dialogs where it
  // shows its own.
  if (const HostLink* host = LinkedHost())
    if (WindowBackend* hosts = host->backend()) return hosts;
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.installed) return s.installed;
  if (!s.chosen) {
    s.owned.push_back(Choose(s.mode));
    s.chosen = s.owned.back().get();
  }
  return s.chosen;
}

void SetWindowBackend(WindowBackend* backend) {
  Selection& s = Sel();
  std::lock_guard<std::mutex> lock(s.mu);
  // Leaves chosen alone, so passing nullptr brings back the backend already made for the mode, if
  // there is one.
  s.installed = backend;
}

std::string AnsiToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char b : text) {
    uint32_t cp = b;
    // Only this range differs from Latin-1; other bytes are their own code point. Byte 0x80
    // becomes 0x20AC and leaves as E2 82 AC, while 0xE9 stays 0xE9 and leaves as C3 A9.
    if (b >= 0x80 && b <= 0x9F) cp = kHigh1252[b - 0x80];
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      // Three bytes are enough: the table's largest value is 0x203A or thereabouts in the 0x2000
      // block, far below 0x10000.
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace platform
