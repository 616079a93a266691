#include "tools/progress_display.h"

#ifdef _WIN32
#include <windows.h>
#undef CreateDirectory
#undef RemoveDirectory
#else
#include <sys/ioctl.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/framework/window_backend.h"
#include "platform/os/path.h"
#include "tools/command.h"
#include "tools/run_history.h"

namespace tool {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A display's own start, for the elapsed time on the terminal line.
const SteadyClock::time_point kStarted = SteadyClock::now();

std::string Text(const platform::DialogView& v) {
  const platform::DialogView::Item* s = v.First(platform::DialogView::kStatic);
  return s ? platform::AnsiToUtf8(s->text) : std::string();
}

int Percent(const platform::DialogView::Item& bar) {
  const int64_t lo = std::min(bar.low, bar.high), hi = std::max(bar.low, bar.high);
  if (hi == lo) return 0;
  const int64_t pos = std::clamp<int64_t>(bar.position, lo, hi);
  return int((pos - lo) * 100 / (hi - lo));
}

// What the library told of last, shown beside the window's own texts: the
// table worked on, and a wait until the window changes again. One lock for
// it and the terminal's drawing, since an observer may be called from any
// thread.
std::mutex g_drawing;
std::string g_table;  // file name of the table worked on
std::string g_wait;   // "waiting for ..." while a wait lasts

// ---- terminal: "caption: text  TABLE.DBF  [#####-----]  45%  0:12" ----

class TerminalSurface;
TerminalSurface* g_terminal = nullptr;  // the one drawn now, under g_drawing
bool g_looseLine = false;               // a wait drawn with no window up

// Whether the terminal takes the erase-to-end-of-line escape: not one that
// says it is dumb, or says nothing (TERM unset). Windows consoles are
// written with blanks.
bool EscapesUnderstood() {
#ifdef _WIN32
  return false;  // a console without virtual-terminal processing prints them
#else
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string(term) != "dumb";
#endif
}

// The line drawn over the one before (*shown characters wide), without
// escapes where they are not understood: blanks cover what is left of it.
void DrawOver(const std::string& line, size_t* shown) {
  std::string out = "\r" + line;
  if (EscapesUnderstood()) out += "\x1b[K";
  else if (*shown > line.size()) out += std::string(*shown - line.size(), ' ');
  *shown = line.size();
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
}

void ClearOver(size_t* shown) {
  if (EscapesUnderstood()) {
    std::fputs("\r\x1b[K", stderr);
  } else {
    const std::string blanks(*shown, ' ');
    std::fprintf(stderr, "\r%s\r", blanks.c_str());
  }
  std::fflush(stderr);
  *shown = 0;
}
size_t g_looseWidth = 0;  // of the wait drawn with no window up

class TerminalSurface : public platform::DialogSurface {
 public:
  TerminalSurface() {
    std::lock_guard<std::mutex> lock(g_drawing);
    g_table.clear();
    g_wait.clear();
    g_terminal = this;
  }
  ~TerminalSurface() override {
    std::lock_guard<std::mutex> lock(g_drawing);
    if (g_terminal == this) g_terminal = nullptr;
    Clear();
  }
  void Changed(const platform::DialogView& view, Change) override {
    std::lock_guard<std::mutex> lock(g_drawing);
    g_wait.clear();  // the window moved on: the wait is over
    view_ = view;
    Draw();
  }
  void Paint(const platform::DialogView&) override {}

  // Under g_drawing.
  void Draw() {
    if (!view_.visible) {
      Clear();
      return;
    }
    const std::string line = Line(view_);
    if (drawn_ && line == last_) return;
    DrawOver(line, &width_);
    drawn_ = true;
    last_ = line;
  }

 private:
  void Clear() {
    if (!drawn_) return;
    ClearOver(&width_);
    drawn_ = false;
  }
  static int Columns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
      int cols = info.srWindow.Right - info.srWindow.Left + 1;
      if (cols > 0) return cols;
    }
#else
    struct winsize ws;
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
#endif
    return 80;
  }
  static std::string Line(const platform::DialogView& view) {
    const long secs = long(std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - kStarted).count());
    char tail[64];
    const platform::DialogView::Item* bar = view.First(platform::DialogView::kProgress);
    if (bar) {
      constexpr int kBarWidth = 20;
      const int pct = Percent(*bar);
      const int filled = pct * kBarWidth / 100;
      std::snprintf(tail, sizeof tail, "  [%s%s] %3d%%  %ld:%02ld", std::string(size_t(filled), '#').c_str(),
                    std::string(size_t(kBarWidth - filled), '-').c_str(), pct, secs / 60, secs % 60);
    } else {
      std::snprintf(tail, sizeof tail, "  %ld:%02ld", secs / 60, secs % 60);
    }
    // What is being done says more than the window's caption, which stays
    // the same all run: the caption goes first when room is short.
    const std::string caption = platform::AnsiToUtf8(view.caption);
    std::string text = Text(view);
    if (!g_wait.empty()) text = g_wait;
    else if (!g_table.empty()) text += (text.empty() ? "" : "  ") + g_table;
    std::string head = text.empty() ? caption : caption.empty() ? text : caption + ": " + text;
    const size_t fits = size_t(std::max(0, Columns() - 1 - int(std::string(tail).size())));
    if (head.size() > fits && !text.empty()) head = text;
    for (char& c : head)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    // One column short of the width, so the cursor never wraps.
    const size_t room = fits;
    if (head.size() > room) {
      size_t cut = room >= 3 ? room - 3 : room;
      while (cut > 0 && (static_cast<unsigned char>(head[cut]) & 0xC0) == 0x80) --cut;  // whole characters
      head = head.substr(0, cut) + (room >= 3 ? "..." : "");
    }
    return head + tail;
  }
  bool drawn_ = false;
  size_t width_ = 0;
  std::string last_;
  platform::DialogView view_;
};

// ---- JSON lines on standard error, each with its time ----

void Emit(Json event) {
  Json line = {{"event", event["event"]}, {"time", UtcTimeStamp()}};
  for (auto it = event.begin(); it != event.end(); ++it)
    if (it.key() != "event") line[it.key()] = it.value();
  std::fputs(JsonLine(line).c_str(), stderr);
  std::fflush(stderr);
}

class JsonSurface : public platform::DialogSurface {
 public:
  explicit JsonSurface(const platform::DialogView& view) : caption_(platform::AnsiToUtf8(view.caption)) {}
  ~JsonSurface() override { Emit({{"event", "destroyed"}, {"caption", caption_}}); }
  void Changed(const platform::DialogView& view, Change change) override {
    caption_ = platform::AnsiToUtf8(view.caption);
    const platform::DialogView::Item* bar = view.First(platform::DialogView::kProgress);
    const platform::DialogView::Item* text = view.First(platform::DialogView::kStatic);
    Json e = {{"event", ""}, {"caption", caption_}};
    switch (change) {
      case kCreated:
        e["event"] = "created";
        if (text) e["text"] = Text(view);
        if (bar) e["range"] = bar->high, e["position"] = bar->position;
        break;
      case kText:
      case kCaption:
        e["event"] = "text";
        if (text) e["text"] = Text(view);
        break;
      case kRange:
        e["event"] = "range";
        if (bar) e["range"] = bar->high;
        break;
      case kPosition:
        e["event"] = "position";
        if (bar) e["position"] = bar->position, e["range"] = bar->high, e["percent"] = Percent(*bar);
        break;
      case kShown:
        e["event"] = "shown";
        break;
      case kHidden:
      case kMoved:
        return;
    }
    Emit(e);
  }
  void Paint(const platform::DialogView&) override {}

 private:
  std::string caption_;
};

enum class Mode { kAuto, kX11, kTty, kJson, kNone };

class HostBackend : public platform::WindowBackend {
 public:
  explicit HostBackend(Mode mode) : mode_(mode) {}
  const char* name() const override { return mode_ == Mode::kJson ? "json" : "tty"; }
  std::unique_ptr<platform::DialogSurface> CreateSurface(platform::Window*, const platform::DialogView& view) override {
    if (mode_ == Mode::kJson) return std::make_unique<JsonSurface>(view);
    return std::make_unique<TerminalSurface>();
  }
  platform::PixelRect ScreenRect() override { return platform::PixelRect{0, 0, 1024, 768}; }

 private:
  Mode mode_;
};

Mode g_mode = Mode::kAuto;
Mode g_shown = Mode::kNone;  // what the installed backend shows
std::unique_ptr<platform::WindowBackend> g_backend;

void Install(std::unique_ptr<platform::WindowBackend> backend, Mode shown) {
  g_backend = std::move(backend);
  g_shown = shown;
  platform::SetWindowBackend(g_backend.get());
}

std::string WaitText(const platform::Activity& a) {
  return "waiting for " + platform::FileNamePart(std::string(a.subject)) + ", " + std::string(a.reason) +
         ", attempt " + std::to_string(a.attempt) + " of " + std::to_string(a.maximum);
}

// Without --progress: the desktop's window when there is a desktop (the
// system's dialog on Windows, an X11 window where DISPLAY is set), else the
// terminal line when standard error is a terminal, else nothing.
bool ChooseAuto() {
  if (auto desktop = platform::MakeDesktopBackend()) {
    Install(std::move(desktop), Mode::kX11);
    return true;
  }
  if (::isatty(STDERR_FILENO)) Install(std::make_unique<HostBackend>(Mode::kTty), Mode::kTty);
  else Install(platform::MakeNullBackend(), Mode::kNone);
  return true;
}

// The backends this system has: Windows has no X11 window, its desktop's
// window is the system's dialog that auto takes.
#ifdef _WIN32
constexpr bool kHasX11 = false;
constexpr const char* kProgressValues = "auto|tty|json|none";
constexpr const char* kProgressExpected = "expected auto, tty, json or none";
constexpr const char* kProgressAuto =
    "auto (the default: the system's progress dialog when the desktop can show windows, else a line on "
    "a console's standard error, else nowhere)";
#else
constexpr bool kHasX11 = true;
constexpr const char* kProgressValues = "auto|x11|tty|json|none";
constexpr const char* kProgressExpected = "expected auto, x11, tty, json or none";
constexpr const char* kProgressAuto =
    "auto (the default: an X11 window when DISPLAY is set, else a line on a terminal's standard error, "
    "else nowhere), x11 (fails when there is no display)";
#endif

const GlobalOptionRegistrar kProgressOption({
    "progress",
    kProgressValues,
    std::string("where progress windows show: ") + kProgressAuto +
        ", tty (the text, the table worked on, the percentage and the elapsed time, and a wait for a file "
        "another program holds while it lasts), json (one time-stamped JSON line per change, table and "
        "wait on standard error, and a final result event) or none",
    [](const std::string& value, std::string* error) {
      if (value == "auto") {
        g_mode = Mode::kAuto;
        g_backend.reset();
        g_shown = Mode::kNone;
        platform::SetWindowBackend(nullptr);
        return true;
      }
      if (value == "x11" && kHasX11) {
        const char* d = std::getenv("DISPLAY");
        std::unique_ptr<platform::WindowBackend> x11 = platform::MakeX11Backend();
        if (!x11) {
          *error = d && *d ? std::string("cannot open the X11 display '") + d + "' (or libX11 is missing)"
                           : "no X11 display: DISPLAY is not set";
          return false;
        }
        g_mode = Mode::kX11;
        Install(std::move(x11), Mode::kX11);
        return true;
      }
      if (value == "tty" || value == "json") {
        g_mode = value == "tty" ? Mode::kTty : Mode::kJson;
        Install(std::make_unique<HostBackend>(g_mode), g_mode);
        return true;
      }
      if (value == "none") {
        g_mode = Mode::kNone;
        Install(platform::MakeNullBackend(), Mode::kNone);
        return true;
      }
      *error = std::string(kProgressExpected) + ", not '" + value + "'";
      return false;
    },
});

}  // namespace

void PrepareProgress() {
  if (g_mode == Mode::kAuto && !g_backend) ChooseAuto();
}

void ShowActivity(const platform::Activity& a) {
  if (g_shown == Mode::kJson) {
    switch (a.kind) {
      case platform::ActivityKind::kWait:
        Emit({{"event", "wait"}, {"path", std::string(a.subject)}, {"step", std::string(a.step)},
              {"reason", std::string(a.reason)}, {"attempt", a.attempt}, {"maximum", a.maximum},
              {"text", WaitText(a)}});
        break;
      case platform::ActivityKind::kTableResult:
        Emit({{"event", "table result"}, {"path", std::string(a.subject)}, {"code", a.code},
              {"message", std::string(a.message)}});
        break;
      case platform::ActivityKind::kJournalResult:
        Emit({{"event", "journal result"}, {"path", std::string(a.subject)}, {"outcome", std::string(a.reason)},
              {"message", std::string(a.message)}});
        break;
      case platform::ActivityKind::kTable:
        Emit({{"event", "table"}, {"path", std::string(a.subject)}});
        break;
      case platform::ActivityKind::kUsageReport:
        if (a.reason.empty()) Emit({{"event", "usage report"}});
        else Emit({{"event", "usage report withheld"}, {"reason", std::string(a.reason)}});
        break;
      case platform::ActivityKind::kInterrupted:
        Emit({{"event", "interrupted"}, {"what", std::string(a.subject)}, {"done", a.attempt}, {"total", a.maximum}});
        break;
      case platform::ActivityKind::kNotice:
        Emit({{"event", "notice"}, {"text", std::string(a.subject)}});
        break;
      case platform::ActivityKind::kFailure:
        Emit({{"event", "failure"}, {"path", std::string(a.subject)}, {"reason", std::string(a.reason)}});
        break;
    }
    return;
  }
  if (g_shown != Mode::kTty) return;
  std::lock_guard<std::mutex> lock(g_drawing);
  if (a.kind == platform::ActivityKind::kTable) g_table = platform::FileNamePart(std::string(a.subject));
  else if (a.kind == platform::ActivityKind::kWait) g_wait = WaitText(a);
  else return;
  if (g_terminal) {
    g_terminal->Draw();
  } else if (a.kind == platform::ActivityKind::kWait) {
    // No window is up (a journal compaction has none): the wait has the
    // line to itself until the call ends.
    std::string line = g_wait;
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    DrawOver(line, &g_looseWidth);
    g_looseLine = true;
  }
}

void EndActivity() {
  std::lock_guard<std::mutex> lock(g_drawing);
  g_table.clear();
  g_wait.clear();
  if (!g_looseLine) return;
  ClearOver(&g_looseWidth);
  g_looseLine = false;
}

void ProgressResult(int exitCode, int taskResult) {
  if (g_mode != Mode::kJson) return;
  Emit({{"event", "result"}, {"exitCode", exitCode}, {"result", taskResult}});
}

}  // namespace tool
