// Where dialogs are seen: a real window on an X11 desktop, a redrawn line on
// a terminal, one JSON line per change for a watching host, or nowhere. The
// dialog keeps its own state; a backend only shows it.
//
// Thread safety: the current backend and window mode are kept under a lock,
// set and read from any thread; a surface is used by the thread that owns
// its dialog. Ownership: the Make functions give the caller the backend;
// SetWindowBackend does not take it, so the caller keeps it alive until it is
// replaced; CreateSurface gives the dialog its surface.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/framework/dialog.h"

namespace platform {

// What a backend shows of one dialog: its state at the moment of a call.
struct DialogView {
  enum ItemKind { kOther, kStatic, kProgress };
  struct Item {
    uint16_t id = 0;
    ItemKind kind = kOther;
    PixelRect rect;  // relative to the dialog's client area
    bool visible = true;
    bool border = false;
    std::string text;
    int32_t low = 0, high = 100;
    int32_t position = 0;
  };
  std::string caption;
  PixelRect rect;  // screen pixels of the client area
  bool visible = false;
  std::vector<Item> items;
  // The template the dialog is made from, given to CreateSurface only (it
  // need not outlive the call): a backend that makes the system's own dialog
  // takes it from the resources of the module that holds the template.
  const DialogTemplate* source = nullptr;

  // The first item of a kind, or nullptr.
  const Item* First(ItemKind kind) const;
};

// One dialog as a backend shows it. The dialog calls Changed after every
// change with what changed, and Paint when its paint message is dispatched.
// Deleting the surface takes the dialog off the screen.
class DialogSurface {
 public:
  enum Change { kCreated, kText, kCaption, kRange, kPosition, kShown, kHidden, kMoved };
  virtual ~DialogSurface() = default;
  virtual void Changed(const DialogView& view, Change change) = 0;
  virtual void Paint(const DialogView& view) = 0;
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual const char* name() const = 0;
  // The surface of a new dialog; nullptr shows it nowhere. The dialog's
  // paint requests go to `window`.
  virtual std::unique_ptr<DialogSurface> CreateSurface(Window* window, const DialogView& view) = 0;
  // The screen dialogs are centred on, in pixels.
  virtual PixelRect ScreenRect() = 0;
};

enum class WindowMode { kAuto, kTty, kJson, kNone };

bool ParseWindowMode(const std::string& text, WindowMode* mode);
const char* WindowModeName(WindowMode mode);

// The mode of dialogs created from now on. kAuto: the desktop when there is
// one (MakeDesktopBackend), else the terminal when standard error is one,
// else none.
void SetWindowMode(WindowMode mode);
WindowMode GetWindowMode();
// The backend new dialogs use, chosen by the mode on first use after each
// SetWindowMode; never nullptr.
WindowBackend* CurrentWindowBackend();
// Installs a backend of the caller's (tests); nullptr returns to the mode.
void SetWindowBackend(WindowBackend* backend);

// The backends. The terminal and JSON backends write to `out`.
std::unique_ptr<WindowBackend> MakeNullBackend();
std::unique_ptr<WindowBackend> MakeTerminalBackend(std::FILE* out, int columns = 0);

// One terminal line redrawn in place: a carriage return, the text, and
// what wipes the rest of the line drawn before it (`before` bytes long).
// A POSIX terminal takes the erase-to-end code; a Windows console shows
// escape codes as text unless the program turns their processing on, so
// there blanks overwrite what is left of the old line.
std::string RedrawTerminalLine(const std::string& text, size_t before);
// The line drawn before wiped, the cursor at its start.
std::string ClearTerminalLine(size_t before);
std::unique_ptr<WindowBackend> MakeJsonBackend(std::FILE* out);
// nullptr when libX11 cannot be loaded or the display cannot be opened;
// displayName nullptr means $DISPLAY. Always nullptr on Windows.
std::unique_ptr<WindowBackend> MakeX11Backend(const char* displayName = nullptr);
// The system's own desktop: on Windows its dialogs (from the module's dialog
// resources, common controls, the thread's message queue pumped by every
// PeekMessage), elsewhere the X11 display of $DISPLAY. nullptr when the
// system can show no window here.
std::unique_ptr<WindowBackend> MakeDesktopBackend();

// Window-system texts are in the ANSI code page (Windows-1252); terminals
// and JSON take UTF-8.
std::string AnsiToUtf8(const std::string& text);

}  // namespace platform
