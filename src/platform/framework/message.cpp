/*
 * Delivers window messages between threads through one State, whose single mutex guards the
 * queues, the window table and the source list. Posts append to the queue of the window's owner; a
 * peek first pumps the native sources, then looks for a posted message, a pending quit and a paint
 * request, in that order. A message taken from the queue reaches its window procedure through
 * DispatchMessage and SendMessage. Sources and window procedures run with the mutex released,
 * because they may call back into these functions.
 */
#include "platform/framework/message.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/os/clock.h"

namespace platform {
namespace {

// One thread's waiting work, touched only with State's mutex held. Quits and paint requests are
// kept apart from posted messages so that a peek can rank them behind.
struct Queue {
  std::deque<Message> posted;
  std::vector<Window*> invalid;  // in the order they asked for a paint
  // PostQuitMessage sets a flag rather than posting: the quit comes out
  // only when no posted message is left, as on the window system.
  bool quitPending = false;
  int32_t quitCode = 0;
  // Waits on State's mutex; a post, a quit or a paint request notifies it to end GetMessage's wait
  // early.
  std::condition_variable arrived;
};

// The owner pointer shares the queue, so posts to the window still have a valid target after
// QueueReleaser has dropped the thread's entry.
struct WindowInfo {
  WindowProc proc = nullptr;
  void* context = nullptr;
  std::shared_ptr<Queue> owner;
};

struct State {
  std::mutex mu;
  std::unordered_map<std::thread::id, std::shared_ptr<Queue>> queues;
  std::unordered_map<Window*, WindowInfo> windows;
  std::vector<MessageSource*> sources;
};

State& S() {
  static State* state = new State;  // outlives every thread's exit
  return *state;
}

// Drops the thread's queue when the thread ends, so a new thread that gets
// the same id starts empty.
struct QueueReleaser {
  ~QueueReleaser() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    s.queues.erase(std::this_thread::get_id());
  }
};

// The caller holds s.mu. The first call on a thread creates its queue and the releaser that drops
// the entry at thread exit.
std::shared_ptr<Queue> QueueOfThisThreadLocked(State& s) {
  thread_local QueueReleaser releaser;
  (void)releaser;
  std::shared_ptr<Queue>& q = s.queues[std::this_thread::get_id()];
  if (!q) q = std::make_shared<Queue>();
  return q;
}

// Both bounds are inclusive: 0x0100 to 0x0102 lets key down, key up and char through. Only 0 and 0
// together lift the limit; 0 to 5 is a real range.
bool Matches(const Message& m, Window* window, uint32_t first, uint32_t last) {
  if (window && m.window != window) return false;
  if (first == 0 && last == 0) return true;
  return m.message >= first && m.message <= last;
}

void PumpSources() {
  // The list is copied so that Pump runs unlocked: it posts messages, and posting takes this same
  // non-recursive mutex.
  std::vector<MessageSource*> sources;
  {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    sources = s.sources;
  }
  for (MessageSource* src : sources) src->Pump();
}

}  // namespace

void SetWindowProc(Window* window, WindowProc proc, void* context) {
  if (!window) return;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  if (proc) {
    WindowInfo& info = s.windows[window];
    info.proc = proc;
    info.context = context;
    info.owner = QueueOfThisThreadLocked(s);
    return;
  }
  auto it = s.windows.find(window);
  if (it == s.windows.end()) return;
  // Keeps the queue at hand, because erasing the entry destroys the owner pointer that the
  // clean-up below needs.
  std::shared_ptr<Queue> q = it->second.owner;
  s.windows.erase(it);
  if (!q) return;
  // Messages left behind would later hand out a pointer to a window that may be gone.
  q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(),
                                 [window](const Message& m) { return m.window == window; }),
                  q->posted.end());
  q->invalid.erase(std::remove(q->invalid.begin(), q->invalid.end(), window), q->invalid.end());
}

bool HasWindowProc(Window* window) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.windows.count(window) != 0;
}

bool PostMessage(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Message m;
  m.window = window;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  // The time is read before the lock is taken, so two threads posting at once may be queued in
  // another order than their times show.
  m.time = DefaultClock()->NowMs();
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  std::shared_ptr<Queue> q;
  if (window) {
    auto it = s.windows.find(window);
    if (it != s.windows.end()) q = it->second.owner;
  }
  if (!q) q = QueueOfThisThreadLocked(s);
  q->posted.push_back(m);
  q->arrived.notify_all();
  return true;
}

bool PostThreadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return PostMessage(nullptr, message, wParam, lParam);
}

void PostQuitMessage(int32_t exitCode) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  std::shared_ptr<Queue> q = QueueOfThisThreadLocked(s);
  q->quitPending = true;
  q->quitCode = exitCode;
  q->arrived.notify_all();
}

bool PeekMessage(Message* out, Window* window, uint32_t first, uint32_t last, unsigned flags) {
  // Runs first so that native events already pending can satisfy this very call.
  PumpSources();
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  std::shared_ptr<Queue> q = QueueOfThisThreadLocked(s);
  for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
    if (!Matches(*it, window, first, last)) continue;
    // The copy must precede the erase, which destroys the message. Returning right after keeps the
    // invalidated iterator from being used.
    if (out) *out = *it;
    if (flags & kPeekRemove) q->posted.erase(it);
    return true;
  }
  // The quit is a thread message, taken whatever the range of numbers.
  if (q->quitPending && !window) {
    if (out) {
      *out = Message();
      out->message = kWmQuit;
      // Widened with its sign: an exit code of -1 fills wParam with ones and casts back to -1.
      out->wParam = uintptr_t(intptr_t(q->quitCode));
      out->time = DefaultClock()->NowMs();
    }
    if (flags & kPeekRemove) q->quitPending = false;
    return true;
  }
  // Paint requests come last, as on the window system: only when nothing
  // posted is waiting for the filter.
  if (first == 0 && last == 0 ? true : (kWmPaint >= first && kWmPaint <= last)) {
    for (auto it = q->invalid.begin(); it != q->invalid.end(); ++it) {
      Window* w = *it;
      if (window && w != window) continue;
      if (out) {
        *out = Message();
        out->window = w;
        out->message = kWmPaint;
        out->time = DefaultClock()->NowMs();
      }
      // Taken is as good as painted: a loop whose hook swallows the paint
      // must not get it back forever.
      if (flags & kPeekRemove) q->invalid.erase(it);
      return true;
    }
  }
  return false;
}

bool GetMessage(Message* out, Window* window, uint32_t first, uint32_t last) {
  Message m;
  for (;;) {
    // Each round is a full peek, so a wake-up is only a hint: whether it came from a notification,
    // the timeout or nothing at all, the queue is looked at again.
    if (PeekMessage(&m, window, first, last, kPeekRemove)) break;
    // Native sources have no descriptor to wait on here, so wake now and
    // then to pump them.
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mu);
    std::shared_ptr<Queue> q = QueueOfThisThreadLocked(s);
    // The wait releases the mutex so that other threads can post. A post that lands between the
    // peek and this wait is picked up when the 20 ms run out.
    q->arrived.wait_for(lock, std::chrono::milliseconds(20));
  }
  if (out) *out = m;
  return m.message != kWmQuit;
}

size_t PendingMessageCount() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return QueueOfThisThreadLocked(s)->posted.size();
}

void DiscardPendingMessages() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  std::shared_ptr<Queue> q = QueueOfThisThreadLocked(s);
  // Paint requests stay in the invalid list, so a later peek can still yield a kWmPaint.
  q->posted.clear();
  q->quitPending = false;
}

bool TranslateMessage(const Message* msg) {
  if (!msg || msg->message != kWmKeyDown) return false;
  uintptr_t key = msg->wParam;
  // Printable ASCII only, with the key code used as the character: 0x41 posts a kWmChar of 0x41,
  // while 0x0D posts nothing. The new message goes behind those already queued.
  if (key < 0x20 || key > 0x7E) return false;
  return PostMessage(msg->window, kWmChar, key, msg->lParam);
}

intptr_t DispatchMessage(const Message* msg) {
  if (!msg || !msg->window) return 0;
  intptr_t result = SendMessage(msg->window, msg->message, msg->wParam, msg->lParam);
  // A paint peeked without removal is still listed, and a loop would be given it again. A request
  // the procedure makes for its own window while painting is cleared too.
  if (msg->message == kWmPaint) ValidateWindow(msg->window);
  return result;
}

intptr_t SendMessage(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  WindowProc proc = nullptr;
  void* context = nullptr;
  {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return 0;
    // Procedure and context are copied out so that the call runs unlocked; the procedure may
    // itself post, send or take its window's procedure away.
    proc = it->second.proc;
    context = it->second.context;
  }
  return proc(context, window, message, wParam, lParam);
}

void InvalidateWindow(Window* window) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.windows.find(window);
  if (it == s.windows.end() || !it->second.owner) return;
  std::vector<Window*>& inv = it->second.owner->invalid;
  // A window is listed once and keeps its place, so many changes before the next peek cost one
  // paint.
  if (std::find(inv.begin(), inv.end(), window) == inv.end()) inv.push_back(window);
  it->second.owner->arrived.notify_all();
}

void ValidateWindow(Window* window) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.windows.find(window);
  if (it == s.windows.end() || !it->second.owner) return;
  std::vector<Window*>& inv = it->second.owner->invalid;
  inv.erase(std::remove(inv.begin(), inv.end(), window), inv.end());
}

bool NeedsPaint(Window* window) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.windows.find(window);
  if (it == s.windows.end() || !it->second.owner) return false;
  const std::vector<Window*>& inv = it->second.owner->invalid;
  return std::find(inv.begin(), inv.end(), window) != inv.end();
}

void AddMessageSource(MessageSource* source) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  // A source listed twice would be pumped twice per peek.
  if (std::find(s.sources.begin(), s.sources.end(), source) == s.sources.end()) s.sources.push_back(source);
}

void RemoveMessageSource(MessageSource* source) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  // A peek under way on another thread may still hold the pointer in its copied list, so the
  // source must stay alive after its removal.
  s.sources.erase(std::remove(s.sources.begin(), s.sources.end(), source), s.sources.end());
}

}  // namespace platform
