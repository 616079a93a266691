/*
 * Keeps each dialog's state in an Impl and changes captions, texts and progress bars through
 * window messages. CreateModeless converts the template to pixels, makes the window entries,
 * registers them, attaches the procedures and then creates the surface. A message reaches
 * DialogProc or ControlProc with the Impl as context; the procedure updates the state and calls
 * Notify, which hands the surface a new View. The free functions get from a window to the same
 * Impl through the mutex-guarded registry. The Impl must outlive the procedures that point at it,
 * so DestroyWindow detaches them before it is freed.
 */
#include "platform/framework/dialog.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/framework/window_backend.h"
#include "platform/framework/windows.h"

namespace platform {

namespace {

struct Control {
  Window* window = nullptr;
  uint16_t id = 0;
  std::string className;
  DialogView::ItemKind kind = DialogView::kOther;
  std::string text;
  PixelRect rect;  // client-relative
  uint32_t style = 0;
  int32_t low = 0, high = 100, position = 0;
};

}  // namespace

struct Dialog::Impl {
  Window* window = nullptr;
  Window* parent = nullptr;
  std::string caption;
  PixelRect rect;  // screen pixels of the client area
  bool visible = false;
  // In template order, which View and the lookups follow.
  std::vector<std::unique_ptr<Control>> controls;
  std::unique_ptr<DialogSurface> surface;

  DialogView View() const;
  void Notify(DialogSurface::Change change);
  Control* Find(Window* w) const;
  Control* FindId(uint16_t id) const;
};

namespace {

// Which dialog each of its windows belongs to, for the free functions.
struct Registry {
  std::mutex mu;
  std::unordered_map<Window*, Dialog::Impl*> owner;
  std::vector<Window*> dialogs;  // in creation order
};

Registry& R() {
  // Never deleted, so a Dialog destroyed during static teardown can still unregister itself.
  static Registry* r = new Registry;
  return *r;
}

Dialog::Impl* OwnerOf(Window* w) {
  if (!w) return nullptr;
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.owner.find(w);
  return it == r.owner.end() ? nullptr : it->second;
}

intptr_t CopyText(const std::string& text, uintptr_t size, intptr_t buffer) {
  char* out = reinterpret_cast<char*>(buffer);
  if (!out || size == 0) return 0;
  // One byte is kept for the terminator: "progress" into a buffer of 5 copies 4 characters and
  // returns 4.
  size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return intptr_t(n);
}

intptr_t DialogProc(void* context, Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  auto* d = static_cast<Dialog::Impl*>(context);
  switch (message) {
    case kWmSetText: {
      const char* text = reinterpret_cast<const char*>(lParam);
      std::string next = text ? text : "";
      // Setting the same text again still succeeds but causes no notification or redraw.
      if (next != d->caption) {
        d->caption = next;
        SetWindowTitle(window, next);
        d->Notify(DialogSurface::kCaption);
      }
      return 1;
    }
    case kWmGetText:
      return CopyText(d->caption, wParam, lParam);
    case kWmGetTextLength:
      return intptr_t(d->caption.size());
    case kWmPaint:
      if (d->surface) d->surface->Paint(d->View());
      return 0;
    default:
      return 0;
  }
}

intptr_t ControlProc(void* context, Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  auto* d = static_cast<Dialog::Impl*>(context);
  Control* c = d->Find(window);
  if (!c) return 0;
  switch (message) {
    case kWmSetText: {
      const char* text = reinterpret_cast<const char*>(lParam);
      std::string next = text ? text : "";
      if (next != c->text) {
        c->text = next;
        SetWindowTitle(window, next);
        d->Notify(DialogSurface::kText);
      }
      return 1;
    }
    case kWmGetText:
      return CopyText(c->text, wParam, lParam);
    case kWmGetTextLength:
      return intptr_t(c->text.size());
    case kWmPaint:
      // Controls are drawn with their dialog.
      if (d->surface) d->surface->Paint(d->View());
      return 0;
    default:
      break;
  }
  // Everything below is progress bar state; controls of other kinds answer 0.
  if (c->kind != DialogView::kProgress) return 0;
  auto setRange = [&](int32_t low, int32_t high) {
    if (low == c->low && high == c->high) return;
    c->low = low;
    c->high = high;
    d->Notify(DialogSurface::kRange);
  };
  // Clamps to the range, stores and notifies only on a change, and returns the position held
  // before the call.
  auto setPosition = [&](int64_t position) {
    // The bounds may arrive in reverse order, and clamp needs lo <= hi: with low 100 and high 0, a
    // position of 150 becomes 100.
    int32_t lo = std::min(c->low, c->high), hi = std::max(c->low, c->high);
    int32_t next = int32_t(std::clamp<int64_t>(position, lo, hi));
    int32_t old = c->position;
    if (next != old) {
      c->position = next;
      d->Notify(DialogSurface::kPosition);
    }
    return old;
  };
  switch (message) {
    case kPbmSetRange: {
      intptr_t old = MakeLParam(uint32_t(c->low), uint32_t(c->high));
      setRange(LowWord(lParam), HighWord(lParam));
      // Pulls the position into the new range: at 80, a change from 0..100 to 0..50 moves it to
      // 50, notified as kPosition after kRange.
      setPosition(c->position);
      return old;
    }
    case kPbmSetRange32: {
      intptr_t old = MakeLParam(uint32_t(c->low), uint32_t(c->high));
      setRange(int32_t(intptr_t(wParam)), int32_t(lParam));
      setPosition(c->position);
      return old;
    }
    case kPbmSetPos:
      return setPosition(int32_t(intptr_t(wParam)));
    case kPbmDeltaPos:
      // Added in 64 bits so the sum cannot overflow before the clamp: 100 plus 2147483647 in a
      // range of 0..100 stays 100.
      return setPosition(int64_t(c->position) + int32_t(intptr_t(wParam)));
    case kPbmGetRange:
      return wParam ? c->low : c->high;
    case kPbmGetPos:
      return c->position;
    default:
      return 0;
  }
}

// The comparison is exact, including case; a class that matches neither name becomes kOther.
DialogView::ItemKind KindOf(const std::string& className) {
  if (className == kStaticClass) return DialogView::kStatic;
  if (className == kProgressClass) return DialogView::kProgress;
  return DialogView::kOther;
}

}  // namespace

const DialogView::Item* DialogView::First(ItemKind kind) const {
  for (const Item& item : items) {
    if (item.kind == kind) return &item;
  }
  return nullptr;
}

// Builds a snapshot by copying, so a surface that keeps one does not see later changes. An item's
// visible flag reflects its own style alone, not whether the dialog is shown. The source field is
// not set here; CreateModeless fills it for the first view.
DialogView Dialog::Impl::View() const {
  DialogView v;
  v.caption = caption;
  v.rect = rect;
  v.visible = visible;
  for (const auto& c : controls) {
    DialogView::Item item;
    item.id = c->id;
    item.kind = c->kind;
    item.rect = c->rect;
    item.visible = (c->style & kWsVisible) != 0;
    item.border = (c->style & kWsBorder) != 0;
    item.text = c->text;
    item.low = c->low;
    item.high = c->high;
    item.position = c->position;
    v.items.push_back(std::move(item));
  }
  return v;
}

// The surface hears of changes even while the dialog is hidden, but a repaint is requested only
// when it is visible.
void Dialog::Impl::Notify(DialogSurface::Change change) {
  if (surface) surface->Changed(View(), change);
  if (visible) InvalidateWindow(window);
}

Control* Dialog::Impl::Find(Window* w) const {
  for (const auto& c : controls) {
    if (c->window == w) return c.get();
  }
  return nullptr;
}

// With duplicate ids the first control in template order wins.
Control* Dialog::Impl::FindId(uint16_t id) const {
  for (const auto& c : controls) {
    if (c->id == id) return c.get();
  }
  return nullptr;
}

Dialog::Dialog() = default;

Dialog::~Dialog() { DestroyWindow(); }

bool Dialog::CreateModeless(const DialogTemplate& tmpl, Window* parent) {
  if (impl_) return false;
  auto d = std::make_unique<Impl>();
  d->parent = parent;
  d->caption = tmpl.caption;
  d->rect.left = DialogUnitsToPixelsX(tmpl.x);
  d->rect.top = DialogUnitsToPixelsY(tmpl.y);
  // The size is converted separately from the position, so rounding does not make it depend on
  // where the dialog lies. For x = 1 and cx = 1, left is 2 and right is 4, while converting 2
  // units at once would give 3.
  d->rect.right = d->rect.left + DialogUnitsToPixelsX(tmpl.cx);
  d->rect.bottom = d->rect.top + DialogUnitsToPixelsY(tmpl.cy);
  if (Dialog::Impl* p = OwnerOf(parent)) {
    // A dialog's coordinates are relative to its owner's client area.
    d->rect.left += p->rect.left;
    d->rect.right += p->rect.left;
    d->rect.top += p->rect.top;
    d->rect.bottom += p->rect.top;
  }
  // A dialog with an owner is still a top-level window; only its controls
  // are children.
  d->window = CreateWindowEntry(kDialogClass, tmpl.caption, nullptr, 0, tmpl.style);
  d->window->owner = d.get();
  for (const DialogItemTemplate& it : tmpl.items) {
    auto c = std::make_unique<Control>();
    c->id = it.id;
    c->className = it.className;
    c->kind = KindOf(it.className);
    c->text = it.text;
    c->style = it.style;
    c->rect.left = DialogUnitsToPixelsX(it.x);
    c->rect.top = DialogUnitsToPixelsY(it.y);
    c->rect.right = c->rect.left + DialogUnitsToPixelsX(it.cx);
    c->rect.bottom = c->rect.top + DialogUnitsToPixelsY(it.cy);
    c->window = CreateWindowEntry(it.className, it.text, d->window, it.id, it.style);
    c->window->owner = d.get();
    d->controls.push_back(std::move(c));
  }
  {
    // Registration comes before the window is shown, because platform::ShowWindow finds the dialog
    // through OwnerOf and returns false for an unregistered window.
    Registry& r = R();
    std::lock_guard<std::mutex> lock(r.mu);
    r.owner[d->window] = d.get();
    for (const auto& c : d->controls) r.owner[c->window] = d.get();
    r.dialogs.push_back(d->window);
  }
  // The raw pointer stays valid when d is moved into impl_ below, since moving a unique_ptr does
  // not move the Impl.
  SetWindowProc(d->window, DialogProc, d.get());
  for (const auto& c : d->controls) SetWindowProc(c->window, ControlProc, d.get());
  DialogView first = d->View();
  first.source = &tmpl;
  d->surface = CurrentWindowBackend()->CreateSurface(d->window, first);
  // Must precede ShowWindow, which does nothing while impl_ is null.
  impl_ = std::move(d);
  impl_->Notify(DialogSurface::kCreated);
  if (tmpl.style & kWsVisible) ShowWindow(kSwShowNormal);
  return true;
}

void Dialog::DestroyWindow() {
  if (!impl_) return;
  // Taking the Impl out first makes window() return nullptr from here on and turns a nested
  // DestroyWindow call into a no-op. The destroy message is still sent with the registry and
  // procedures in place.
  std::unique_ptr<Impl> d = std::move(impl_);
  SendMessage(d->window, kWmDestroy);
  d->surface.reset();  // off the screen first
  {
    Registry& r = R();
    std::lock_guard<std::mutex> lock(r.mu);
    r.owner.erase(d->window);
    for (const auto& c : d->controls) r.owner.erase(c->window);
    r.dialogs.erase(std::remove(r.dialogs.begin(), r.dialogs.end(), d->window), r.dialogs.end());
  }
  // The procedures' context is d, which is freed on return, so they are detached before the
  // entries go.
  for (const auto& c : d->controls) SetWindowProc(c->window, nullptr, nullptr);
  SetWindowProc(d->window, nullptr, nullptr);
  DestroyWindowEntry(d->window);  // and its controls
}

Window* Dialog::window() const { return impl_ ? impl_->window : nullptr; }

Window* Dialog::GetDlgItem(uint16_t id) const {
  if (!impl_) return nullptr;
  Control* c = impl_->FindId(id);
  return c ? c->window : nullptr;
}

bool Dialog::SetDlgItemText(uint16_t id, const std::string& text) {
  Window* w = GetDlgItem(id);
  if (!w) return false;
  return SendMessage(w, kWmSetText, 0, reinterpret_cast<intptr_t>(text.c_str())) != 0;
}

void Dialog::CenterWindow() {
  if (!impl_) return;
  Impl* d = impl_.get();
  PixelRect around = CurrentWindowBackend()->ScreenRect();
  // OwnerOf gives nullptr for a null parent, or for one that is not a registered dialog window,
  // and then the screen rectangle stands.
  if (Dialog::Impl* p = OwnerOf(d->parent)) around = p->rect;
  int32_t w = d->rect.width(), h = d->rect.height();
  PixelRect next;
  // A dialog 300 wide over an owner at left 100 and 200 wide gets 100 + (200 - 300) / 2 = 50, so
  // it overhangs both sides equally.
  next.left = around.left + (around.width() - w) / 2;
  next.top = around.top + (around.height() - h) / 2;
  next.right = next.left + w;
  next.bottom = next.top + h;
  // The size is unchanged, so comparing the top left corner is enough to tell whether it moved.
  if (next.left == d->rect.left && next.top == d->rect.top) return;
  d->rect = next;
  d->Notify(DialogSurface::kMoved);
}

bool Dialog::ShowWindow(int command) { return impl_ && platform::ShowWindow(impl_->window, command); }

bool Dialog::IsWindowVisible() const { return impl_ && impl_->visible; }

bool IsWindowVisible(Window* window) {
  Dialog::Impl* d = OwnerOf(window);
  if (!d) return false;
  if (!d->visible) return false;
  Control* c = d->Find(window);
  // The dialog itself has no Control, so its own flag decides; a control also needs its visible
  // style bit.
  return !c || (c->style & kWsVisible) != 0;
}

bool ShowWindow(Window* window, int command) {
  Dialog::Impl* d = OwnerOf(window);
  // A control's window also leads to its dialog, so this comparison keeps a control from showing
  // or hiding the whole dialog.
  if (!d || d->window != window) return false;
  bool was = d->visible;
  bool next = command != kSwHide;
  if (next != was) {
    // Set before the message is sent, so code that runs during kWmShowWindow already sees the new
    // state.
    d->visible = next;
    SendMessage(d->window, kWmShowWindow, next ? 1 : 0);
    d->Notify(next ? DialogSurface::kShown : DialogSurface::kHidden);
  }
  return was;
}

std::string GetWindowText(Window* window) {
  Dialog::Impl* d = OwnerOf(window);
  if (!d) return std::string();
  if (Control* c = d->Find(window)) return c->text;
  return d->caption;
}

bool SetWindowText(Window* window, const std::string& text) {
  if (!OwnerOf(window)) return false;
  return SendMessage(window, kWmSetText, 0, reinterpret_cast<intptr_t>(text.c_str())) != 0;
}

PixelRect GetWindowRect(Window* window) {
  Dialog::Impl* d = OwnerOf(window);
  if (!d) return PixelRect();
  Control* c = d->Find(window);
  if (!c) return d->rect;
  // Control rectangles are client-relative, so the dialog's origin is added: left 10 in a dialog
  // at 200 gives 210.
  PixelRect r = c->rect;
  r.left += d->rect.left;
  r.right += d->rect.left;
  r.top += d->rect.top;
  r.bottom += d->rect.top;
  return r;
}

Window* GetParent(Window* window) {
  Dialog::Impl* d = OwnerOf(window);
  if (!d) return nullptr;
  // A control's parent is its dialog; a dialog's is the window passed at creation, which may be
  // nullptr.
  return d->Find(window) ? d->window : d->parent;
}

uint16_t GetDlgCtrlID(Window* window) {
  Dialog::Impl* d = OwnerOf(window);
  if (!d) return 0;
  Control* c = d->Find(window);
  return c ? c->id : 0;
}

std::string GetClassName(Window* window) {
  Dialog::Impl* d = OwnerOf(window);
  if (!d) return std::string();
  Control* c = d->Find(window);
  return c ? c->className : std::string(kDialogClass);
}

std::vector<Window*> DialogWindows() {
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.mu);
  // Returns a copy made under the lock, so callers can walk it while dialogs come and go.
  return r.dialogs;
}

}  // namespace platform
