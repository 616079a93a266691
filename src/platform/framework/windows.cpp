/*
 * Keeps one process-wide list of windows in creation order and answers searches over it by
 * address, parent and class. A window pointer serves as a handle: it is looked up in the list,
 * under the list's lock, before it is dereferenced, so a stale one is harmless to pass. Desktop
 * windows are entries of the same list, made by the desktop code through CreateWindowEntry. That
 * code calls in here while holding its own lock, so calls out to it are made with the list's lock
 * free.
 */
#include "platform/framework/windows.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/framework/desktop_windows.h"
#include "platform/os/path.h"

namespace platform {
namespace {

struct WindowList {
  std::mutex mu;
  std::vector<std::unique_ptr<Window>> windows;  // creation order
};

WindowList& List() {
  static WindowList* list = new WindowList;  // outlives every static that holds a window
  return *list;
}

// The caller holds list.mu. Only addresses are compared, so w may point to a window already freed.
bool Contains(const WindowList& list, const Window* w) {
  for (const auto& p : list.windows) {
    if (p.get() == w) return true;
  }
  return false;
}

// Depth first, so grandchildren are included as well. The caller holds the list's lock.
void CollectWithChildren(const WindowList& list, const Window* root, std::vector<const Window*>* out) {
  out->push_back(root);
  for (const auto& p : list.windows) {
    if (p->parent == root) CollectWithChildren(list, p.get(), out);
  }
}

}  // namespace

Window* CreateWindowEntry(const std::string& className, const std::string& title, Window* parent,
                          uint16_t controlId, uint32_t style) {
  auto w = std::make_unique<Window>();
  w->className = className;
  w->title = title;
  w->parent = parent;
  w->controlId = controlId;
  w->style = style;
  WindowList& list = List();
  std::lock_guard<std::mutex> lock(list.mu);
  list.windows.push_back(std::move(w));
  // The list holds pointers, so this address stays the same when the vector grows or other entries
  // are erased.
  return list.windows.back().get();
}

void DestroyWindowEntry(Window* window) {
  if (!window) return;
  WindowList& list = List();
  std::lock_guard<std::mutex> lock(list.mu);
  if (!Contains(list, window)) return;
  std::vector<const Window*> doomed;
  // The whole subtree is gathered before anything is erased, because the walk follows parent
  // pointers of windows still in the list.
  CollectWithChildren(list, window, &doomed);
  auto gone = [&](const std::unique_ptr<Window>& p) {
    return std::find(doomed.begin(), doomed.end(), p.get()) != doomed.end();
  };
  list.windows.erase(std::remove_if(list.windows.begin(), list.windows.end(), gone), list.windows.end());
}

bool IsWindowEntry(const Window* window) {
  if (!window) return false;
  WindowList& list = List();
  std::lock_guard<std::mutex> lock(list.mu);
  return Contains(list, window);
}

std::string GetWindowTitle(const Window* window) {
  WindowList& list = List();
  std::lock_guard<std::mutex> lock(list.mu);
  return Contains(list, window) ? window->title : std::string();
}

void SetWindowTitle(Window* window, const std::string& title) {
  WindowList& list = List();
  std::lock_guard<std::mutex> lock(list.mu);
  if (Contains(list, window)) window->title = title;
}

std::vector<Window*> TopLevelWindows() {
  // Must come before the lock: syncing creates and destroys entries, which takes the same
  // non-recursive mutex.
  SyncDesktopWindows();
  WindowList& list = List();
  std::lock_guard<std::mutex> lock(list.mu);
  std::vector<Window*> out;
  for (const auto& p : list.windows) {
    if (!p->parent) out.push_back(p.get());
  }
  return out;
}

std::vector<Window*> ChildWindows(const Window* parent) {
  WindowList& list = List();
  std::lock_guard<std::mutex> lock(list.mu);
  std::vector<Window*> out;
  for (const auto& p : list.windows) {
    // A null parent gives an empty result, not the top-level windows, whose parent is also
    // nullptr.
    if (parent && p->parent == parent) out.push_back(p.get());
  }
  return out;
}

Window* FindNextWindowOfClass(const Window* after, const std::string& className) {
  // The process's own windows first, oldest first, then the desktop's in
  // the order of the system's own search.
  if (!after || !IsDesktopWindowEntry(after)) {
    std::vector<Window*> own;
    {
      WindowList& list = List();
      std::lock_guard<std::mutex> lock(list.mu);
      for (const auto& p : list.windows) {
        if (!p->parent) own.push_back(p.get());
      }
    }
    // Outside the list's lock: the desktop takes its own lock first.
    own.erase(std::remove_if(own.begin(), own.end(), IsDesktopWindowEntry), own.end());
    size_t start = 0;
    if (after) {
      auto it = std::find(own.begin(), own.end(), after);
      // Here after is a window gone or a child window, neither of which has a place in this order.
      if (it == own.end()) return nullptr;
      start = size_t(it - own.begin()) + 1;
    }
    for (size_t i = start; i < own.size(); ++i) {
      if (EqualsNoCase(own[i]->className, className)) return own[i];
    }
    // The process's own windows are used up, so the desktop search starts from its first window.
    after = nullptr;
  }
  return FindNextDesktopWindowOfClass(after, className);
}

}  // namespace platform
