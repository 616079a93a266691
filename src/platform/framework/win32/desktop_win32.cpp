// The desktop's top-level windows on Windows, from the system's own list,
// so that the window search sees other programs' main windows (the suite's
// main program) as it sees the process's own. The process's own system
// windows are left out: its windows are the list's own entries. Progress
// and message boxes take the terminal, JSON or no backend until the
// desktop's dialogs exist; there is no X display on Windows.
#include <map>
#include <mutex>

#include "platform/os/bstr.h"
#include "platform/framework/desktop_windows.h"
#include "platform/framework/window_backend.h"
#include "platform/framework/windows.h"
#include "platform/os/win32/system_text.h"

namespace platform {
namespace {

struct Seen {
  std::string className;
  std::string title;
};

std::string AnsiText(const wchar_t* text, int n) {
  return Utf16ToAnsi(std::u16string(reinterpret_cast<const char16_t*>(text), size_t(n > 0 ? n : 0)));
}

BOOL CALLBACK Collect(HWND hwnd, LPARAM param) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(hwnd, &pid);
  if (pid == ::GetCurrentProcessId()) return TRUE;
  wchar_t cls[256];
  int n = ::GetClassNameW(hwnd, cls, 256);
  if (n <= 0) return TRUE;
  wchar_t title[512];
  int t = ::GetWindowTextW(hwnd, title, 512);
  auto* now = reinterpret_cast<std::map<HWND, Seen>*>(param);
  (*now)[hwnd] = Seen{AnsiText(cls, n), AnsiText(title, t)};
  return TRUE;
}

class Desktop {
 public:
  void Sync() {
    std::lock_guard<std::mutex> lock(mu_);
    std::map<HWND, Seen> now;
    ::EnumWindows(Collect, reinterpret_cast<LPARAM>(&now));
    // Entries of windows gone, then entries of windows new or renamed.
    for (auto it = entries_.begin(); it != entries_.end();) {
      auto found = now.find(it->first);
      if (found == now.end() || !IsWindowEntry(it->second) || found->second.className != it->second->className) {
        DestroyWindowEntry(it->second);
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& [hwnd, seen] : now) {
      auto it = entries_.find(hwnd);
      if (it == entries_.end()) {
        entries_[hwnd] = CreateWindowEntry(seen.className, seen.title);
      } else if (GetWindowTitle(it->second) != seen.title) {
        SetWindowTitle(it->second, seen.title);
      }
    }
  }

 private:
  std::mutex mu_;
  std::map<HWND, Window*> entries_;
};

Desktop& TheDesktop() {
  static Desktop* d = new Desktop;  // outlives every static that searches windows
  return *d;
}

}  // namespace

void SyncDesktopWindows() { TheDesktop().Sync(); }

std::unique_ptr<WindowBackend> MakeX11Backend(const char*) { return nullptr; }

}  // namespace platform
