// The two text backends: a progress line redrawn in place on a terminal,
// and one JSON object per line for a host that watches the dialogs.
#ifdef _WIN32
#include "platform/framework/win32/console.h"
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>

#include "platform/framework/json_text.h"
#include "platform/framework/window_backend.h"

namespace platform {
namespace {

// The first static item is taken as the dialog's text; a dialog without one gives an empty string.
std::string StaticText(const DialogView& v) {
  const DialogView::Item* s = v.First(DialogView::kStatic);
  return s ? s->text : std::string();
}

// Share of the bar that is filled, 0 to 1; an empty range fills nothing.
double FillFraction(const DialogView::Item& bar) {
  // The ends may come in either order: low 10, high 0 and position 5 give 0.5. The 64-bit type
  // keeps hi - lo from overflowing on a very wide range.
  int64_t lo = std::min(bar.low, bar.high), hi = std::max(bar.low, bar.high);
  if (hi == lo) return 0.0;
  int64_t pos = std::clamp<int64_t>(bar.position, lo, hi);
  return double(pos - lo) / double(hi - lo);
}

// ---- terminal ----

}  // namespace

std::string RedrawTerminalLine(const std::string& text, size_t before) {
#ifdef _WIN32
  return "\r" + text + (before > text.size() ? std::string(before - text.size(), ' ') : std::string());
#else
  (void)before;
  return "\r" + text + "\x1b[K";
#endif
}

std::string ClearTerminalLine(size_t before) {
#ifdef _WIN32
  return "\r" + std::string(before, ' ') + "\r";
#else
  (void)before;
  return "\r\x1b[K";
#endif
}

namespace {

class TerminalSurface : public DialogSurface {
 public:
  TerminalSurface(std::FILE* out, int columns) : out_(out), columns_(columns) {}
  // Wipes the line so that whatever is printed next starts on an empty one.
  ~TerminalSurface() override { Clear(); }

  void Changed(const DialogView& view, Change change) override {
    if (!view.visible) {
      Clear();
      return;
    }
    std::string line = Line(view);
    if (drawn_ && line == last_) return;
    std::fputs(RedrawTerminalLine(line, drawn_ ? last_.size() : 0).c_str(), out_);
    std::fflush(out_);
    drawn_ = true;
    last_ = line;
  }
  void Paint(const DialogView&) override {}

 private:
  void Clear() {
    if (!drawn_) return;
    std::fputs(ClearTerminalLine(last_.size()).c_str(), out_);
    std::fflush(out_);
    drawn_ = false;
    last_.clear();
  }

  // Tries the width given at construction, the terminal's own, COLUMNS, then 80. It is asked for
  // at each draw, so a resized terminal is followed.
  int Columns() const {
    if (columns_ > 0) return columns_;
#ifdef _WIN32
    if (int n = win32::ConsoleColumns(out_); n > 0) return n;
#else
    struct winsize ws;
    if (::ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
#endif
    if (const char* c = std::getenv("COLUMNS")) {
      int n = std::atoi(c);
      if (n > 0) return n;
    }
    return 80;
  }

  std::string Line(const DialogView& view) const {
    const DialogView::Item* bar = view.First(DialogView::kProgress);
    std::string tail;
    if (bar) {
      constexpr int kBarWidth = 20;
      // The small addend keeps a product that rounds to just below a whole cell from losing that
      // cell when truncated. Position 50 in 0 to 200 gives 0.25 * 20 = 5 filled cells and 15 empty
      // ones.
      int filled = int(FillFraction(*bar) * kBarWidth + 1e-9);
      int32_t lo = std::min(bar->low, bar->high), hi = std::max(bar->low, bar->high);
      int32_t pos = std::clamp(bar->position, lo, hi);
      tail = " [" + std::string(size_t(filled), '#') + std::string(size_t(kBarWidth - filled), '-') + "] " +
             std::to_string(pos) + "/" + std::to_string(hi);
    }
    std::string head = view.caption;
    std::string text = StaticText(view);
    if (!text.empty()) head += head.empty() ? text : ": " + text;
    // A line break or tab in the caption or text would spoil the single line, so control
    // characters become spaces.
    for (char& c : head) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    // One character short of the width, so the cursor never wraps.
    int room = Columns() - 1 - int(tail.size());
    // The tail is never shortened; only the head gives way. With 80 columns and the 30-character
    // tail " [#####---------------] 50/200", 49 remain, and a head of 60 is cut to 46 characters
    // plus the dots.
    if (room < 0) room = 0;
    if (int(head.size()) > room) {
      head.resize(size_t(room));
      if (room >= 3) head.replace(size_t(room - 3), 3, "...");
    }
    // Converted only after the cut: in the ANSI text one byte is one character, so size() counts
    // columns and no UTF-8 sequence can be split.
    return AnsiToUtf8(head) + tail;
  }

  std::FILE* out_;
  int columns_;
  bool drawn_ = false;
  std::string last_;
};

class TerminalBackend : public WindowBackend {
 public:
  TerminalBackend(std::FILE* out, int columns) : out_(out), columns_(columns) {}
  const char* name() const override { return "tty"; }
  std::unique_ptr<DialogSurface> CreateSurface(Window*, const DialogView&) override {
    return std::make_unique<TerminalSurface>(out_, columns_);
  }
  // Text output has no pixels to measure, so the screen is a fixed size.
  PixelRect ScreenRect() override { return PixelRect{0, 0, 1024, 768}; }

 private:
  std::FILE* out_;
  int columns_;
};

// ---- JSON lines ----

class JsonSurface : public DialogSurface {
 public:
  // The caption is kept because the destructor, which reports it, gets no view.
  JsonSurface(std::FILE* out, const DialogView& view) : out_(out), caption_(view.caption) {}
  ~JsonSurface() override { Emit("destroyed", "\"caption\":" + JsonQuoteAnsi(caption_)); }

  void Changed(const DialogView& view, Change change) override {
    caption_ = view.caption;
    const DialogView::Item* bar = view.First(DialogView::kProgress);
    const DialogView::Item* text = view.First(DialogView::kStatic);
    std::string f = "\"caption\":" + JsonQuoteAnsi(view.caption);
    // These helpers add a field only when the dialog has the item. Each starts with a comma and so
    // relies on the caption already being in f.
    auto withText = [&] {
      if (text) f += ",\"text\":" + JsonQuoteAnsi(text->text);
    };
    auto withRange = [&] {
      if (bar) f += ",\"range\":" + std::to_string(bar->high);
    };
    auto withPosition = [&] {
      if (bar) f += ",\"position\":" + std::to_string(bar->position);
    };
    switch (change) {
      // Gives, for example,
      // {"event":"created","caption":"Copy","text":"a.txt","range":100,"position":0}.
      case kCreated:
        withText();
        withRange();
        withPosition();
        Emit("created", f);
        break;
      // A new text and a new caption share one event, which carries both values.
      case kText:
      case kCaption:
        withText();
        Emit("text", f);
        break;
      case kRange:
        withRange();
        Emit("range", f);
        break;
      case kPosition:
        withPosition();
        withRange();
        Emit("position", f);
        break;
      case kShown:
        Emit("shown", f);
        break;
      // No line is written for these, so a reader of the output does not learn of them.
      case kHidden:
      case kMoved:
        break;
    }
  }
  void Paint(const DialogView&) override {}

 private:
  // The fields must arrive already escaped and without a leading comma. Flushing after each line
  // lets a host reading through a pipe see the event at once.
  void Emit(const char* event, const std::string& fields) {
    std::string line = std::string("{\"event\":\"") + event + "\"," + fields + "}\n";
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
  }

  std::FILE* out_;
  std::string caption_;
};

class JsonBackend : public WindowBackend {
 public:
  explicit JsonBackend(std::FILE* out) : out_(out) {}
  const char* name() const override { return "json"; }
  std::unique_ptr<DialogSurface> CreateSurface(Window*, const DialogView& view) override {
    return std::make_unique<JsonSurface>(out_, view);
  }
  PixelRect ScreenRect() override { return PixelRect{0, 0, 1024, 768}; }

 private:
  std::FILE* out_;
};

}  // namespace

// The stream is not owned: it must stay open until the backend and its surfaces are gone, as
// surfaces write to it when destroyed.
std::unique_ptr<WindowBackend> MakeTerminalBackend(std::FILE* out, int columns) {
  return std::make_unique<TerminalBackend>(out, columns);
}

std::unique_ptr<WindowBackend> MakeJsonBackend(std::FILE* out) { return std::make_unique<JsonBackend>(out); }

}  // namespace platform
