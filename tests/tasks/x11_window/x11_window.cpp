// A top-level X11 window with a given WM_CLASS class and WM_NAME title.
// libX11 is loaded at run time, as the library under test loads it.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cvtest_x11_window CLASS TITLE\n");
    return 2;
  }
  void* lib = dlopen("libX11.so.6", RTLD_NOW);
  if (!lib) {
    std::fprintf(stderr, "cvtest_x11_window: %s\n", dlerror());
    return 3;
  }
  auto open = reinterpret_cast<Display* (*)(const char*)>(dlsym(lib, "XOpenDisplay"));
  auto root = reinterpret_cast<Window (*)(Display*)>(dlsym(lib, "XDefaultRootWindow"));
  auto create = reinterpret_cast<Window (*)(Display*, Window, int, int, unsigned, unsigned, unsigned, unsigned long,
                                            unsigned long)>(dlsym(lib, "XCreateSimpleWindow"));
  auto setClass = reinterpret_cast<int (*)(Display*, Window, XClassHint*)>(dlsym(lib, "XSetClassHint"));
  auto storeName = reinterpret_cast<int (*)(Display*, Window, const char*)>(dlsym(lib, "XStoreName"));
  auto map = reinterpret_cast<int (*)(Display*, Window)>(dlsym(lib, "XMapWindow"));
  auto sync = reinterpret_cast<int (*)(Display*, int)>(dlsym(lib, "XSync"));
  auto destroy = reinterpret_cast<int (*)(Display*, Window)>(dlsym(lib, "XDestroyWindow"));
  auto close = reinterpret_cast<int (*)(Display*)>(dlsym(lib, "XCloseDisplay"));
  if (!open || !root || !create || !setClass || !storeName || !map || !sync || !destroy || !close) {
    std::fprintf(stderr, "cvtest_x11_window: libX11 lacks a function\n");
    return 3;
  }
  // The server named its display once it accepted connections.
  Display* d = open(nullptr);
  if (!d) {
    const char* name = std::getenv("DISPLAY");
    std::fprintf(stderr, "cvtest_x11_window: cannot open display %s\n", name ? name : "(DISPLAY unset)");
    return 4;
  }
  Window w = create(d, root(d), 10, 10, 300, 200, 0, 0, 0);
  char instance[] = "qortfrm";
  XClassHint hint{instance, argv[1]};
  setClass(d, w, &hint);
  storeName(d, w, argv[2]);
  map(d, w);
  sync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  // Gone from the server before this program ends: the round trip returns
  // once the server has done the destroy.
  destroy(d, w);
  sync(d, False);
  close(d);
  return 0;
}
