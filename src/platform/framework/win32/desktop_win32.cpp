// The desktop's top-level windows on Windows, from the system's own list,
// so that the window search sees other programs' main windows (the suite's
// main program) as it sees the process's own; a search for a class is the
// system's own (FindWindowEx). The process's own system windows are left
// out: its windows are the list's own entries.
#include <map>
#include <mutex>

#include "platform/os/bstr.h"
#include "platform/framework/desktop_windows.h"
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

bool Look(HWND hwnd, Seen* out) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(hwnd, &pid);
  if (pid == ::GetCurrentProcessId()) return false;
  wchar_t cls[256];
  int n = ::GetClassNameW(hwnd, cls, 256);
  if (n <= 0) return false;
  wchar_t title[512];
  int t = ::GetWindowTextW(hwnd, title, 512);
  *out = Seen{AnsiText(cls, n), AnsiText(title, t)};
  return true;
}

BOOL CALLBACK Collect(HWND hwnd, LPARAM param) {
  Seen seen;
  if (Look(hwnd, &seen)) (*reinterpret_cast<std::map<HWND, Seen>*>(param))[hwnd] = seen;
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

  bool Has(const Window* window) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [hwnd, entry] : entries_) {
      if (entry == window) return true;
    }
    return false;
  }

  Window* FindNextOfClass(const Window* after, const std::string& className) {
    std::lock_guard<std::mutex> lock(mu_);
    HWND previous = nullptr;
    if (after) {
      for (const auto& [hwnd, entry] : entries_) {
        if (entry == after) previous = hwnd;
      }
      if (!previous) return nullptr;
    }
    std::wstring cls = win32::Widen(className);
    // After a window that is gone the system's search finds nothing.
    HWND hwnd = previous;
    while ((hwnd = ::FindWindowExW(nullptr, hwnd, cls.c_str(), nullptr)) != nullptr) {
      Seen seen;
      if (Look(hwnd, &seen)) return EntryFor(hwnd, seen);
    }
    return nullptr;
  }

 private:
  Window* EntryFor(HWND hwnd, const Seen& seen) {
    auto it = entries_.find(hwnd);
    if (it != entries_.end() && (!IsWindowEntry(it->second) || it->second->className != seen.className)) {
      DestroyWindowEntry(it->second);
      entries_.erase(it);
      it = entries_.end();
    }
    if (it == entries_.end()) return entries_[hwnd] = CreateWindowEntry(seen.className, seen.title);
    if (GetWindowTitle(it->second) != seen.title) SetWindowTitle(it->second, seen.title);
    return it->second;
  }

  std::mutex mu_;
  std::map<HWND, Window*> entries_;
};

Desktop& TheDesktop() {
  static Desktop* d = new Desktop;  // outlives every static that searches windows
  return *d;
}

}  // namespace

void SyncDesktopWindows() { TheDesktop().Sync(); }

bool CanSeeDesktopWindows(std::string* why) {
  if (why) why->clear();
  return true;
}

bool IsDesktopWindowEntry(const Window* window) { return window && TheDesktop().Has(window); }

Window* FindNextDesktopWindowOfClass(const Window* after, const std::string& className) {
  return TheDesktop().FindNextOfClass(after, className);
}

}  // namespace platform
