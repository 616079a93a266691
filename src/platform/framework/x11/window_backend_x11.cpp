// Dialogs as real windows on an X11 desktop. libX11 is loaded at run time,
// so the library runs where it is missing; its headers give only the types.
// Windows are drawn when their paint message is dispatched, and the X
// server's expose events become paint requests in the owner's queue.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/framework/message.h"
#include "platform/framework/window_backend.h"
#include "platform/framework/x11/x11_library.h"

// After every header of ours: Xlib defines macros (Status, None, Bool)
// that would rename our own names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#undef Status

namespace platform {
namespace {

// The libX11 calls the backend makes, resolved by name.
struct XApi {
  void* lib = nullptr;
#define CVX_FN(ret, name, args) ret(*name) args = nullptr;
#include "platform/framework/x11/window_backend_x11_fns.inc"
#undef CVX_FN
  void (*SetIOErrorExitHandler)(Display*, void (*)(Display*, void*), void*) = nullptr;  // libX11 1.7+

  bool Load() {
    for (const char* soname : {"libX11.so.6", "libX11.so"}) {
      lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
      if (lib) break;
    }
    if (!lib) return false;
    bool ok = true;
#define CVX_FN(ret, name, args) \
  name = reinterpret_cast<ret(*) args>(::dlsym(lib, #name)); \
  ok = ok && name != nullptr;
#include "platform/framework/x11/window_backend_x11_fns.inc"
#undef CVX_FN
    SetIOErrorExitHandler =
        reinterpret_cast<void (*)(Display*, void (*)(Display*, void*), void*)>(::dlsym(lib, "XSetIOErrorExitHandler"));
    if (!ok) {
      ::dlclose(lib);
      lib = nullptr;
    }
    return ok;
  }
};

// Protocol errors on our connections are ours to absorb (the default
// handler ends the process); errors of the host's own connections go to
// the handler it had.
struct ErrorRouting {
  std::mutex mu;
  std::unordered_set<Display*> ours;
  int (*previous)(Display*, XErrorEvent*) = nullptr;
  bool installed = false;
};

ErrorRouting& Routing() {
  static ErrorRouting* r = new ErrorRouting;
  return *r;
}

int RouteError(Display* d, XErrorEvent* e) {
  ErrorRouting& r = Routing();
  int (*previous)(Display*, XErrorEvent*) = nullptr;
  {
    std::lock_guard<std::mutex> lock(r.mu);
    if (r.ours.count(d)) return 0;
    previous = r.previous;
  }
  return previous ? previous(d, e) : 0;
}

constexpr unsigned long kColorBackground = 0xF0F0F0;
constexpr unsigned long kColorText = 0x000000;
constexpr unsigned long kColorBarBorder = 0xBCBCBC;
constexpr unsigned long kColorBarTrack = 0xE6E6E6;
constexpr unsigned long kColorBarFill = 0x06B025;

class X11Backend;

class X11Surface : public DialogSurface {
 public:
  X11Surface(X11Backend* backend, platform::Window* window, const DialogView& view);
  ~X11Surface() override;
  void Changed(const DialogView& view, Change change) override;
  void Paint(const DialogView& view) override;

  platform::Window* window() const { return window_; }

 private:
  void SetTitle(const std::string& caption);
  void SetGeometryHints(const DialogView& view);
  void DrawText(const DialogView::Item& item);
  void DrawBar(const DialogView::Item& item);

  X11Backend* b_;
  platform::Window* window_;
  ::Window xwin_ = 0;
  GC gc_ = nullptr;
};

class X11Backend : public WindowBackend, public MessageSource {
 public:
  XApi x;
  Display* dpy = nullptr;
  int screen = 0;
  ::Window root = 0;
  XFontStruct* font = nullptr;
  Atom wmProtocols = 0, wmDelete = 0, netWmName = 0, utf8 = 0, motifHints = 0;
  Atom netWmWindowType = 0, netWmWindowTypeDialog = 0, netWmPid = 0;
  bool dead = false;
  std::thread::id owner = std::this_thread::get_id();
  std::unordered_map<::Window, X11Surface*> surfaces;
  std::unordered_map<unsigned long, unsigned long> pixels;

  ~X11Backend() override {
    RemoveMessageSource(this);
    if (dpy) {
      {
        ErrorRouting& r = Routing();
        std::lock_guard<std::mutex> lock(r.mu);
        r.ours.erase(dpy);
      }
      if (!dead) {
        if (font) x.XFreeFont(dpy, font);
        x.XCloseDisplay(dpy);
      }
    }
    // The library stays loaded: Xlib may have registered handlers in it.
  }

  bool Open(const char* displayName) {
    if (!x.Load()) return false;
    dpy = x.XOpenDisplay(displayName);
    if (!dpy) return false;
    {
      ErrorRouting& r = Routing();
      std::lock_guard<std::mutex> lock(r.mu);
      r.ours.insert(dpy);
      if (!r.installed) {
        r.previous = x.XSetErrorHandler(RouteError);
        r.installed = true;
      }
    }
    if (x.SetIOErrorExitHandler) {
      // A lost server must not end the host's run: the dialogs just stop
      // being drawn.
      x.SetIOErrorExitHandler(dpy, [](Display*, void* self) { static_cast<X11Backend*>(self)->dead = true; }, this);
    }
    screen = x.XDefaultScreen(dpy);
    root = x.XRootWindow(dpy, screen);
    font = x.XLoadQueryFont(dpy, "fixed");
    wmProtocols = x.XInternAtom(dpy, "WM_PROTOCOLS", False);
    wmDelete = x.XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    netWmName = x.XInternAtom(dpy, "_NET_WM_NAME", False);
    utf8 = x.XInternAtom(dpy, "UTF8_STRING", False);
    motifHints = x.XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    netWmWindowType = x.XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    netWmWindowTypeDialog = x.XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    netWmPid = x.XInternAtom(dpy, "_NET_WM_PID", False);
    AddMessageSource(this);
    return true;
  }

  bool usable() const { return dpy && !dead && std::this_thread::get_id() == owner; }

  unsigned long Pixel(unsigned long rgb) {
    auto it = pixels.find(rgb);
    if (it != pixels.end()) return it->second;
    XColor c{};
    c.red = uint16_t(((rgb >> 16) & 0xFF) * 257);
    c.green = uint16_t(((rgb >> 8) & 0xFF) * 257);
    c.blue = uint16_t((rgb & 0xFF) * 257);
    c.flags = DoRed | DoGreen | DoBlue;
    unsigned long p = (rgb == 0) ? x.XBlackPixel(dpy, screen) : x.XWhitePixel(dpy, screen);
    if (x.XAllocColor(dpy, x.XDefaultColormap(dpy, screen), &c)) p = c.pixel;
    pixels[rgb] = p;
    return p;
  }

  const char* name() const override { return "x11"; }

  std::unique_ptr<DialogSurface> CreateSurface(platform::Window* window, const DialogView& view) override {
    if (!usable()) return nullptr;
    return std::make_unique<X11Surface>(this, window, view);
  }

  PixelRect ScreenRect() override {
    if (!dpy || dead) return PixelRect{0, 0, 1024, 768};
    return PixelRect{0, 0, x.XDisplayWidth(dpy, screen), x.XDisplayHeight(dpy, screen)};
  }

  void Pump() override {
    if (!usable()) return;
    while (!dead && x.XPending(dpy) > 0) {
      XEvent e;
      x.XNextEvent(dpy, &e);
      if (e.type != Expose) continue;  // the window has no input and no close
      auto it = surfaces.find(e.xexpose.window);
      if (it != surfaces.end() && e.xexpose.count == 0) InvalidateWindow(it->second->window());
    }
  }
};

X11Surface::X11Surface(X11Backend* backend, platform::Window* window, const DialogView& view)
    : b_(backend), window_(window) {
  XApi& x = b_->x;
  Display* d = b_->dpy;
  unsigned w = unsigned(std::max(1, view.rect.width())), h = unsigned(std::max(1, view.rect.height()));
  xwin_ = x.XCreateSimpleWindow(d, b_->root, view.rect.left, view.rect.top, w, h, 0, b_->Pixel(kColorText),
                               b_->Pixel(kColorBackground));
  x.XSelectInput(d, xwin_, ExposureMask | StructureNotifyMask);
  XClassHint cls;
  // Desktops group and match windows by WM_CLASS: the program's own name.
  char resName[] = "cvdbrx";
  char resClass[] = "Cvdbrx";
  cls.res_name = resName;
  cls.res_class = resClass;
  x.XSetClassHint(d, xwin_, &cls);
  // The window manager's close asks us (and is ignored) instead of killing
  // the host in the middle of a run.
  Atom protocols[] = {b_->wmDelete};
  x.XSetWMProtocols(d, xwin_, protocols, 1);
  // Move and a title only: no close box, no resizing.
  long motif[5] = {1 | 2, 4, 2 | 8, 0, 0};
  x.XChangeProperty(d, xwin_, b_->motifHints, b_->motifHints, 32, PropModeReplace,
                   reinterpret_cast<unsigned char*>(motif), 5);
  // A dialog, owned by this process, so window managers place and kill it so.
  Atom dialogType = b_->netWmWindowTypeDialog;
  x.XChangeProperty(d, xwin_, b_->netWmWindowType, XA_ATOM, 32, PropModeReplace,
                   reinterpret_cast<unsigned char*>(&dialogType), 1);
  long pid = long(::getpid());
  x.XChangeProperty(d, xwin_, b_->netWmPid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid),
                   1);
  SetGeometryHints(view);
  SetTitle(view.caption);
  gc_ = x.XCreateGC(d, xwin_, 0, nullptr);
  if (b_->font) x.XSetFont(d, gc_, b_->font->fid);
  b_->surfaces[xwin_] = this;
  x.XFlush(d);
}

X11Surface::~X11Surface() {
  b_->surfaces.erase(xwin_);
  if (!b_->usable()) return;
  XApi& x = b_->x;
  if (gc_) x.XFreeGC(b_->dpy, gc_);
  x.XDestroyWindow(b_->dpy, xwin_);
  x.XSync(b_->dpy, False);
}

void X11Surface::SetTitle(const std::string& caption) {
  XApi& x = b_->x;
  std::string latin1 = caption;
  for (char& c : latin1) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80 && u <= 0x9F) c = '?';
  }
  x.XStoreName(b_->dpy, xwin_, latin1.c_str());
  std::string utf = AnsiToUtf8(caption);
  x.XChangeProperty(b_->dpy, xwin_, b_->netWmName, b_->utf8, 8, PropModeReplace,
                   reinterpret_cast<const unsigned char*>(utf.data()), int(utf.size()));
}

void X11Surface::SetGeometryHints(const DialogView& view) {
  XSizeHints* hints = b_->x.XAllocSizeHints();
  if (!hints) return;
  hints->flags = USPosition | PPosition | PMinSize | PMaxSize;
  hints->x = view.rect.left;
  hints->y = view.rect.top;
  hints->min_width = hints->max_width = std::max(1, view.rect.width());
  hints->min_height = hints->max_height = std::max(1, view.rect.height());
  b_->x.XSetWMNormalHints(b_->dpy, xwin_, hints);
  b_->x.XFree(hints);
}

void X11Surface::Changed(const DialogView& view, Change change) {
  if (!b_->usable()) return;
  XApi& x = b_->x;
  Display* d = b_->dpy;
  switch (change) {
    case kCaption:
      SetTitle(view.caption);
      break;
    case kMoved:
      SetGeometryHints(view);
      x.XMoveWindow(d, xwin_, view.rect.left, view.rect.top);
      break;
    case kShown:
      SetGeometryHints(view);
      x.XMoveWindow(d, xwin_, view.rect.left, view.rect.top);
      x.XMapRaised(d, xwin_);
      break;
    case kHidden:
      x.XUnmapWindow(d, xwin_);
      break;
    default:
      // Text and bar are drawn at the next paint.
      return;
  }
  x.XSync(d, False);
}

void X11Surface::DrawText(const DialogView::Item& item) {
  XApi& x = b_->x;
  Display* d = b_->dpy;
  int ascent = b_->font ? b_->font->ascent : 10;
  int lineHeight = b_->font ? b_->font->ascent + b_->font->descent : 13;
  auto width = [&](const std::string& s) {
    return b_->font ? x.XTextWidth(b_->font, s.data(), int(s.size())) : int(s.size()) * 6;
  };
  std::string text = item.text;
  for (char& c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80 && u <= 0x9F) c = '?';
    if (c == '\t') c = ' ';
  }
  // Left-aligned and wrapped at blanks, as a static control draws.
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string para = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    std::string line;
    size_t i = 0;
    while (i < para.size()) {
      size_t sp = para.find(' ', i);
      std::string word = para.substr(i, sp == std::string::npos ? std::string::npos : sp - i + 1);
      if (!line.empty() && width(line + word) > item.rect.width()) {
        lines.push_back(line);
        line.clear();
      }
      line += word;
      i = sp == std::string::npos ? para.size() : sp + 1;
    }
    lines.push_back(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  x.XSetForeground(d, gc_, b_->Pixel(kColorText));
  int y = item.rect.top + ascent;
  for (const std::string& line : lines) {
    if (y - ascent + lineHeight > item.rect.bottom) break;
    x.XDrawString(d, xwin_, gc_, item.rect.left, y, line.data(), int(line.size()));
    y += lineHeight;
  }
}

void X11Surface::DrawBar(const DialogView::Item& item) {
  XApi& x = b_->x;
  Display* d = b_->dpy;
  PixelRect r = item.rect;
  if (item.border) {
    x.XSetForeground(d, gc_, b_->Pixel(kColorBarBorder));
    x.XDrawRectangle(d, xwin_, gc_, r.left, r.top, unsigned(std::max(1, r.width() - 1)),
                    unsigned(std::max(1, r.height() - 1)));
    r.left += 1;
    r.top += 1;
    r.right -= 1;
    r.bottom -= 1;
  }
  if (r.width() <= 0 || r.height() <= 0) return;
  x.XSetForeground(d, gc_, b_->Pixel(kColorBarTrack));
  x.XFillRectangle(d, xwin_, gc_, r.left, r.top, unsigned(r.width()), unsigned(r.height()));
  int64_t lo = std::min(item.low, item.high), hi = std::max(item.low, item.high);
  if (hi == lo) return;
  int64_t pos = std::clamp<int64_t>(item.position, lo, hi);
  int filled = int((pos - lo) * r.width() / (hi - lo));
  if (filled <= 0) return;
  x.XSetForeground(d, gc_, b_->Pixel(kColorBarFill));
  x.XFillRectangle(d, xwin_, gc_, r.left, r.top, unsigned(filled), unsigned(r.height()));
}

void X11Surface::Paint(const DialogView& view) {
  if (!b_->usable() || !view.visible) return;
  XApi& x = b_->x;
  Display* d = b_->dpy;
  x.XSetForeground(d, gc_, b_->Pixel(kColorBackground));
  x.XFillRectangle(d, xwin_, gc_, 0, 0, unsigned(std::max(1, view.rect.width())),
                  unsigned(std::max(1, view.rect.height())));
  for (const DialogView::Item& item : view.items) {
    if (!item.visible) continue;
    if (item.kind == DialogView::kStatic) DrawText(item);
    if (item.kind == DialogView::kProgress) DrawBar(item);
  }
  // Drawn on the server before the run goes on, so a screenshot taken now
  // shows it.
  x.XSync(d, False);
}

}  // namespace

// The dialogs' loader serves the desktop's window list too.
void* X11LibraryHandle() {
  static XApi* api = [] {
    auto* a = new XApi;
    if (!a->Load()) {
      delete a;
      return static_cast<XApi*>(nullptr);
    }
    return a;
  }();
  return api ? api->lib : nullptr;
}

std::unique_ptr<WindowBackend> MakeX11Backend(const char* displayName) {
  auto b = std::make_unique<X11Backend>();
  if (!b->Open(displayName)) return nullptr;
  return b;
}

std::unique_ptr<WindowBackend> MakeDesktopBackend() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  return MakeX11Backend(nullptr);
}

}  // namespace platform
