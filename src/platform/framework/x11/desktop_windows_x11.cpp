// The desktop's top-level windows on an X11 session (DISPLAY set): class
// from WM_CLASS, title from _NET_WM_NAME or else WM_NAME, read over a
// connection of our own that lives for one look. libX11 is the one the
// dialogs load.
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/framework/desktop_windows.h"
#include "platform/framework/windows.h"
#include "platform/framework/x11/x11_library.h"
#include "platform/os/path.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#undef Status

namespace platform {
namespace {

// Xlib entry points found at run time, each member named after its function. They may be called
// only after Load has returned true.
struct DesktopApi {
  Display* (*XOpenDisplay)(const char*) = nullptr;
  int (*XCloseDisplay)(Display*) = nullptr;
  ::Window (*XDefaultRootWindow)(Display*) = nullptr;
  int (*XQueryTree)(Display*, ::Window, ::Window*, ::Window*, ::Window**, unsigned*) = nullptr;
  int (*XGetWindowProperty)(Display*, ::Window, Atom, long, long, int, Atom, Atom*, int*, unsigned long*,
                            unsigned long*, unsigned char**) = nullptr;
  Atom (*XInternAtom)(Display*, const char*, int) = nullptr;
  int (*XFree)(void*) = nullptr;
  XErrorHandler (*XSetErrorHandler)(XErrorHandler) = nullptr;
  int (*XSync)(Display*, int) = nullptr;

  bool Load() {
    void* lib = X11LibraryHandle();
    if (!lib) return false;
    bool ok = true;
    // The cast takes its type from the member passed in. One missing symbol makes ok false for
    // good, though the remaining lookups still run.
    auto get = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      ok = ok && fn != nullptr;
    };
    get(XOpenDisplay, "XOpenDisplay");
    get(XCloseDisplay, "XCloseDisplay");
    get(XDefaultRootWindow, "XDefaultRootWindow");
    get(XQueryTree, "XQueryTree");
    get(XGetWindowProperty, "XGetWindowProperty");
    get(XInternAtom, "XInternAtom");
    get(XFree, "XFree");
    get(XSetErrorHandler, "XSetErrorHandler");
    get(XSync, "XSync");
    return ok;
  }
};

// A window may go between listing and reading it; the protocol error that
// follows on our connection is expected. Others go to the handler before us.
struct ErrorGuard {
  static Display* ours;
  static XErrorHandler previous;
  // Xlib has one error handler for the whole process, so errors of other connections arrive here
  // too and are passed on.
  static int Handle(Display* d, XErrorEvent* e) {
    if (d == ours) return 0;
    return previous ? previous(d, e) : 0;
  }
};
Display* ErrorGuard::ours = nullptr;
XErrorHandler ErrorGuard::previous = nullptr;

// Titles arrive in UTF-8 or Latin-1; window texts are in the ANSI code page.
std::string Utf8ToAnsi(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t n = 1;
    // Two-byte sequences are decoded: C3 A9 gives (3 << 6) | 0x29 = 0xE9. Longer ones get a code
    // point past the accepted range, so E2 82 AC becomes a single '?', not three.
    if (c >= 0xC0 && c < 0xE0 && i + 1 < s.size()) cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F), n = 2;
    else if (c >= 0xE0 && c < 0xF0 && i + 2 < s.size()) cp = 0x10000, n = 3;
    else if (c >= 0xF0 && i + 3 < s.size()) cp = 0x10000, n = 4;
    else if (c >= 0x80) cp = '?';
    // Passes ASCII and 0xA0 to 0xFF, where Latin-1 and Windows-1252 agree.
    out.push_back(cp < 0x80 || (cp >= 0xA0 && cp < 0x100) ? char(cp) : '?');
    i += n;
  }
  return out;
}

struct Seen {
  std::string className;
  std::string title;
  bool ours = false;  // a dialog of this library's X11 backend
  bool hasClass = false;
};

class Desktop {
 public:
  void Sync() {
    std::lock_guard<std::mutex> lock(mu_);
    std::map<unsigned long, Seen> now;
    const char* display = std::getenv("DISPLAY");
    if (display && *display && !loadTried_) {
      loadTried_ = true;
      loaded_ = api_.Load();
    }
    if (!display || !*display) {
      unseen_ = "no display: DISPLAY is not set";
    } else if (!loaded_) {
      unseen_ = "no display: libX11 could not be loaded";
    } else if (!Look(display, &now)) {
      unseen_ = std::string("no display: the display '") + display + "' could not be opened";
    } else {
      unseen_.clear();
    }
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
    for (const auto& [xid, seen] : now) {
      if (seen.ours) continue;
      auto it = entries_.find(xid);
      if (it == entries_.end()) {
        entries_[xid] = CreateWindowEntry(seen.className, seen.title);
      } else if (GetWindowTitle(it->second) != seen.title) {
        SetWindowTitle(it->second, seen.title);
      }
    }
  }

  // Why the last look saw nothing; empty when it saw the desktop.
  std::string Unseen() {
    std::lock_guard<std::mutex> lock(mu_);
    return unseen_;
  }

  bool Has(const Window* window) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [xid, entry] : entries_) {
      if (entry == window) return true;
    }
    return false;
  }

 private:
  // Returns the raw bytes, NULs included. *found stays false when the request fails, the property
  // is absent or its items are not 8 bits wide, which tells these apart from an empty value.
  std::string Property(Display* d, ::Window w, Atom property, bool* found) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    *found = false;
    // The length counts 32-bit units, so at most 16384 bytes are read and a longer value is cut
    // there.
    if (api_.XGetWindowProperty(d, w, property, 0, 4096, False, AnyPropertyType, &type, &format, &items, &after,
                                &data) != Success) {
      return std::string();
    }
    std::string value;
    if (data && type != None && format == 8) {
      value.assign(reinterpret_cast<const char*>(data), items);
      *found = true;
    }
    if (data) api_.XFree(data);
    return value;
  }

  // False means the window has no readable WM_CLASS; *out is then untouched, and Look goes on to
  // try the window's children.
  bool Read(Display* d, ::Window w, Seen* out) {
    bool found = false;
    std::string cls = Property(d, w, XA_WM_CLASS, &found);
    if (!found) return false;
    // "instance\0class\0"
    size_t nul = cls.find('\0');
    // For "xterm\0XTerm\0" the instance is "xterm" and the class, once its closing NUL is dropped,
    // "XTerm". Without any NUL the whole value is the instance and the class is empty.
    std::string instance = cls.substr(0, nul);
    std::string klass = nul == std::string::npos ? std::string() : cls.substr(nul + 1);
    if (!klass.empty() && klass.back() == '\0') klass.pop_back();
    if (size_t z = klass.find('\0'); z != std::string::npos) klass.resize(z);
    out->hasClass = true;
    out->className = klass;
    out->ours = instance == "cvdbrx";
    std::string title = Property(d, w, netWmName_, &found);
    if (found) {
      out->title = Utf8ToAnsi(title);
    } else {
      out->title = Property(d, w, XA_WM_NAME, &found);
    }
    return true;
  }

  bool Look(const char* display, std::map<unsigned long, Seen>* now) {
    Display* d = api_.XOpenDisplay(display);
    if (!d) return false;
    ErrorGuard::ours = d;
    XErrorHandler before = api_.XSetErrorHandler(ErrorGuard::Handle);
    if (before != ErrorGuard::Handle) ErrorGuard::previous = before;
    netWmName_ = api_.XInternAtom(d, "_NET_WM_NAME", False);
    ::Window root = api_.XDefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (api_.XQueryTree(d, root, &root, &parent, &children, &count) && children) {
      for (unsigned i = 0; i < count; ++i) {
        Seen seen;
        if (Read(d, children[i], &seen)) {
          (*now)[children[i]] = seen;
          continue;
        }
        // Under a reparenting window manager the program's window is a
        // child of the manager's frame.
        ::Window r = 0, p = 0, *inner = nullptr;
        unsigned n = 0;
        if (api_.XQueryTree(d, children[i], &r, &p, &inner, &n) && inner) {
          for (unsigned k = 0; k < n; ++k) {
            if (Read(d, inner[k], &seen)) {
              (*now)[inner[k]] = seen;
              break;
            }
          }
          api_.XFree(inner);
        }
      }
      api_.XFree(children);
    }
    api_.XSync(d, False);
    api_.XCloseDisplay(d);
    ErrorGuard::ours = nullptr;
    return true;
  }

  std::mutex mu_;
  DesktopApi api_;
  bool loadTried_ = false;
  bool loaded_ = false;
  std::string unseen_;
  Atom netWmName_ = 0;
  // Keyed by X window id. The window list owns the entries, so a pointer here may be stale and is
  // checked before use.
  std::map<unsigned long, Window*> entries_;
};

Desktop& TheDesktop() {
  static Desktop* d = new Desktop;  // outlives every static that searches windows
  return *d;
}

}  // namespace

void SyncDesktopWindows() { TheDesktop().Sync(); }

bool CanSeeDesktopWindows(std::string* why) {
  Desktop& desktop = TheDesktop();
  desktop.Sync();
  const std::string unseen = desktop.Unseen();
  if (why) *why = unseen;
  return unseen.empty();
}

bool IsDesktopWindowEntry(const Window* window) { return window && TheDesktop().Has(window); }

// The X server has no search by class: the desktop's entries, after a
// fresh look, in the list's order.
Window* FindNextDesktopWindowOfClass(const Window* after, const std::string& className) {
  // This call does the fresh look through SyncDesktopWindows, which takes mu_, so it must run
  // without that lock.
  std::vector<Window*> all = TopLevelWindows();
  all.erase(std::remove_if(all.begin(), all.end(), [](Window* w) { return !IsDesktopWindowEntry(w); }), all.end());
  size_t start = 0;
  if (after) {
    auto it = std::find(all.begin(), all.end(), after);
    // A window that went away, perhaps in the look just made, ends the search instead of
    // restarting it.
    if (it == all.end()) return nullptr;
    start = size_t(it - all.begin()) + 1;
  }
  for (size_t i = start; i < all.size(); ++i) {
    if (EqualsNoCase(all[i]->className, className)) return all[i];
  }
  return nullptr;
}

}  // namespace platform
