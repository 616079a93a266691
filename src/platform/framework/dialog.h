// Modeless dialogs made from a dialog template: the dialog window and its
// controls (static text, progress bar) are windows with procedures, so text
// and bar change through messages as on the window system. What the user
// sees is drawn by the window backend chosen at creation (window_backend.h).
//
// Thread safety: a dialog and its controls are used by the thread that
// created them, whose queue gets their messages; the free functions on
// windows may be called from any thread. Ownership: a Dialog owns its window
// and its backend surface, and destroys both when it goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/framework/message.h"

namespace platform {

struct Window;
class DialogSurface;

// Window styles a template carries.
enum : uint32_t {
  kWsPopup = 0x80000000u,
  kWsChild = 0x40000000u,
  kWsVisible = 0x10000000u,
  kWsCaption = 0x00C00000u,
  kWsBorder = 0x00800000u,
  kWsSysMenu = 0x00080000u,
  kWsGroup = 0x00020000u,
  kDsSetFont = 0x00000040u,
  kDsModalFrame = 0x00000080u,
  kDsFixedSys = 0x00000008u,
  kDsShellFont = kDsSetFont | kDsFixedSys,
  kWsExAppWindow = 0x00040000u,
  kSsLeft = 0x00000000u,
  kPbsSmooth = 0x00000001u,
};

// Control classes.
inline constexpr const char* kStaticClass = "Static";
inline constexpr const char* kProgressClass = "msctls_progress32";
inline constexpr const char* kDialogClass = "#32770";

// Progress bar messages. The 16-bit range packs its bounds into lParam
// (MakeLParam(low, high)); the bar clamps positions to its range.
enum : uint32_t {
  kPbmSetRange = kWmUser + 1,  // returns the old range packed the same way
  kPbmSetPos = kWmUser + 2,    // wParam: position; returns the old one
  kPbmDeltaPos = kWmUser + 3,
  kPbmSetRange32 = kWmUser + 6,
  kPbmGetRange = kWmUser + 7,  // wParam: nonzero for the low bound
  kPbmGetPos = kWmUser + 8,
};

enum ShowCommand : int {
  kSwHide = 0,
  kSwShowNormal = 1,
  kSwShow = 5,
};

struct DialogItemTemplate {
  uint16_t id = 0;
  std::string className;
  std::string text;
  int16_t x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  uint32_t style = 0;
  uint32_t exStyle = 0;
};

struct DialogTemplate {
  uint16_t id = 0;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  std::string caption;
  std::string fontName;
  uint16_t pointSize = 0;
  uint16_t weight = 0;
  bool italic = false;
  uint8_t charset = 0;
  std::vector<DialogItemTemplate> items;  // in tab order
};

struct PixelRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
};

// Dialog units to pixels: a horizontal unit is a quarter of the font's
// average character width, a vertical one an eighth of its height. The
// shell font at 8 points measures 6 by 13 pixels.
inline constexpr int32_t kDialogBaseUnitX = 6;
inline constexpr int32_t kDialogBaseUnitY = 13;
inline int32_t DialogUnitsToPixelsX(int32_t units) { return (units * kDialogBaseUnitX + 2) / 4; }
inline int32_t DialogUnitsToPixelsY(int32_t units) { return (units * kDialogBaseUnitY + 4) / 8; }

class Dialog {
 public:
  Dialog();
  virtual ~Dialog();  // destroys the window if it is still there
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Creates the dialog and its controls, hidden unless the template's style
  // says visible. Controls of classes other than static text and progress
  // bar keep their text only. False when a window is already there.
  bool CreateModeless(const DialogTemplate& tmpl, Window* parent = nullptr);
  void DestroyWindow();

  Window* window() const;  // nullptr when there is no window
  Window* GetDlgItem(uint16_t id) const;
  bool SetDlgItemText(uint16_t id, const std::string& text);

  // Centres on the owner, or on the screen when there is none.
  void CenterWindow();
  // Returns whether the window was visible before.
  bool ShowWindow(int command);
  bool IsWindowVisible() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Queries and changes on any window a dialog made (the dialog or one of
// its controls); windows of other kinds give empty answers.
bool IsWindowVisible(Window* window);
bool ShowWindow(Window* window, int command);  // dialogs only
std::string GetWindowText(Window* window);
bool SetWindowText(Window* window, const std::string& text);
PixelRect GetWindowRect(Window* window);  // screen pixels
Window* GetParent(Window* window);
uint16_t GetDlgCtrlID(Window* window);
std::string GetClassName(Window* window);
// Every dialog window of the process that is still there, oldest first.
std::vector<Window*> DialogWindows();

}  // namespace platform
