// Dialogs as the system's own windows on Windows. Each dialog is made
// modeless from the dialog resource of the module that holds its template,
// with the common controls, and follows the framework's dialog: text, range,
// position, showing and place. The framework's PeekMessage pumps the
// thread's system queue (peek with removal, translate, dispatch), so the
// windows paint and stay responsive wherever a run dispatches its messages.
#include "platform/os/win32/system_text.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/framework/message.h"
#include "platform/framework/window_backend.h"
#include "platform/os/bstr.h"

namespace platform {
namespace {

std::wstring Wide(const std::string& ansi) {
  std::u16string w = AnsiToUtf16(ansi);
  return std::wstring(w.begin(), w.end());
}

// The module whose resources hold a template: the one its object lives in.
HMODULE ModuleHolding(const void* address) {
  HMODULE module = nullptr;
  if (!address || !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                            GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                        static_cast<LPCWSTR>(address), &module))
    return nullptr;
  return module;
}

// Nothing on the window ends a run: no button, and a close asked for by the
// system (Alt+F4) is refused.
INT_PTR CALLBACK ModelessDialogProc(HWND, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_CLOSE:
      return TRUE;
    default:
      return FALSE;
  }
}

class Win32Surface : public DialogSurface {
 public:
  explicit Win32Surface(HWND hwnd) : hwnd_(hwnd) {}
  ~Win32Surface() override { ::DestroyWindow(hwnd_); }

  // Each change is drawn at once: the run dispatches its messages only
  // between items, and the window shows what it is told without waiting
  // for that.
  void Changed(const DialogView& view, Change change) override {
    Apply(view, change);
    ::UpdateWindow(hwnd_);
  }

  // The framework's paint request paints the window now, as the system's
  // own would at its next dispatch.
  void Paint(const DialogView&) override { ::UpdateWindow(hwnd_); }

 private:
  void Apply(const DialogView& view, Change change) {
    switch (change) {
      case kCreated:
      case kText:
        for (const DialogView::Item& item : view.items) {
          if (item.kind == DialogView::kProgress) continue;
          HWND control = ::GetDlgItem(hwnd_, item.id);
          if (control && TextOf(control) != item.text) ::SetWindowTextW(control, Wide(item.text).c_str());
        }
        if (change == kText) return;
        [[fallthrough]];
      case kCaption:
        if (TextOf(hwnd_) != view.caption) ::SetWindowTextW(hwnd_, Wide(view.caption).c_str());
        if (change == kCaption) return;
        [[fallthrough]];
      case kRange:
      case kPosition:
        for (const DialogView::Item& item : view.items) {
          if (item.kind != DialogView::kProgress) continue;
          HWND bar = ::GetDlgItem(hwnd_, item.id);
          if (!bar) continue;
          if (item.low >= 0 && item.low <= 0xFFFF && item.high >= 0 && item.high <= 0xFFFF)
            ::SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(item.low, item.high));
          else
            ::SendMessageW(bar, PBM_SETRANGE32, WPARAM(item.low), LPARAM(item.high));
          ::SendMessageW(bar, PBM_SETPOS, WPARAM(item.position), 0);
        }
        return;
      case kMoved:
        Place(view);
        return;
      case kShown:
        Place(view);
        ::ShowWindow(hwnd_, SW_SHOWNORMAL);
        return;
      case kHidden:
        ::ShowWindow(hwnd_, SW_HIDE);
        return;
    }
  }

  static std::string TextOf(HWND hwnd) {
    wchar_t buf[1024];
    int n = ::GetWindowTextW(hwnd, buf, 1024);
    return Utf16ToAnsi(std::u16string(reinterpret_cast<const char16_t*>(buf), size_t(std::max(n, 0))));
  }

  // The system's dialog units differ from the framework's estimate of
  // them: the window keeps its own size, centred where the framework
  // placed the dialog.
  void Place(const DialogView& view) {
    RECT r;
    if (!::GetWindowRect(hwnd_, &r)) return;
    int w = r.right - r.left, h = r.bottom - r.top;
    int cx = view.rect.left + view.rect.width() / 2, cy = view.rect.top + view.rect.height() / 2;
    ::SetWindowPos(hwnd_, nullptr, cx - w / 2, cy - h / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  HWND hwnd_;
};

class Win32Backend : public WindowBackend, public MessageSource {
 public:
  Win32Backend() { AddMessageSource(this); }
  ~Win32Backend() override { RemoveMessageSource(this); }

  const char* name() const override { return "win32"; }

  std::unique_ptr<DialogSurface> CreateSurface(Window*, const DialogView& view) override {
    if (!view.source) return nullptr;
    HMODULE module = ModuleHolding(view.source);
    if (!module || !::FindResourceW(module, MAKEINTRESOURCEW(view.source->id), MAKEINTRESOURCEW(5) /* RT_DIALOG */))
      return nullptr;
    HWND hwnd = ::CreateDialogParamW(module, MAKEINTRESOURCEW(view.source->id), nullptr, ModelessDialogProc, 0);
    if (!hwnd) return nullptr;
    return std::make_unique<Win32Surface>(hwnd);
  }

  PixelRect ScreenRect() override {
    return PixelRect{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  }

  // The thread's system messages, all of them, without waiting. A quit
  // belongs to the framework's loop of whoever asked for it.
  void Pump() override {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        platform::PostQuitMessage(int32_t(msg.wParam));
        return;
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
};

// Whether the system shows windows to this process at all: without a
// display (wine without X) no window can be made.
bool CanMakeWindows() {
  HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (!probe) return false;
  ::DestroyWindow(probe);
  return true;
}

}  // namespace

std::unique_ptr<WindowBackend> MakeDesktopBackend() {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
  if (!::InitCommonControlsEx(&icc) || !CanMakeWindows()) return nullptr;
  return std::make_unique<Win32Backend>();
}

std::unique_ptr<WindowBackend> MakeX11Backend(const char*) { return nullptr; }

}  // namespace platform
