// Window messages and the per-thread message queue: post, peek with or
// without removal, translate, dispatch to the window's procedure, send.
// Every thread gets its queue on first use; a window's messages go to the
// queue of the thread that gave it its procedure.
//
// Thread safety: every call may be made from any thread: peeks and gets act
// on the calling thread's queue, posts reach the queue of the window's owner.
// A window procedure runs on the thread that dispatches or sends to it.
// Ownership: the queue keeps copies of messages; what wParam and lParam point
// at belongs to the poster. Message sources are not owned and live for the
// process; windows are the window list's (windows.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct Window;

struct Message {
  Window* window = nullptr;  // nullptr for a thread message
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  int64_t time = 0;  // platform clock, milliseconds, when posted
};

// Message numbers of the window system.
enum : uint32_t {
  kWmNull = 0x0000,
  kWmDestroy = 0x0002,
  kWmSetText = 0x000C,   // lParam: const char*
  kWmGetText = 0x000D,   // wParam: buffer size, lParam: char* buffer
  kWmGetTextLength = 0x000E,
  kWmPaint = 0x000F,
  kWmClose = 0x0010,
  kWmQuit = 0x0012,
  kWmShowWindow = 0x0018,  // wParam: shown (1) or hidden (0)
  kWmKeyDown = 0x0100,     // wParam: key code
  kWmKeyUp = 0x0101,
  kWmChar = 0x0102,        // wParam: character
  kWmTimer = 0x0113,
  kWmUser = 0x0400,
};

// Two 16-bit halves in one parameter, as the window system packs them.
inline intptr_t MakeLParam(uint32_t low, uint32_t high) {
  return intptr_t(int32_t(uint32_t(low & 0xFFFF) | (uint32_t(high & 0xFFFF) << 16)));
}
inline uint16_t LowWord(intptr_t v) { return uint16_t(uintptr_t(v) & 0xFFFF); }
inline uint16_t HighWord(intptr_t v) { return uint16_t((uintptr_t(v) >> 16) & 0xFFFF); }

// A window's procedure: gets every message dispatched or sent to the
// window; context is what SetWindowProc was given.
using WindowProc = intptr_t (*)(void* context, Window* window, uint32_t message, uintptr_t wParam,
                                intptr_t lParam);

// Gives the window its procedure and makes the calling thread its owner.
// nullptr takes the procedure away and drops the window's pending messages
// and paint request (call it before the window goes).
void SetWindowProc(Window* window, WindowProc proc, void* context);
bool HasWindowProc(Window* window);

// Posts to the queue of the window's thread (the calling thread's for a
// nullptr window or a window without a procedure). Never waits.
bool PostMessage(Window* window, uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
// Posts a thread message (no window) to the calling thread's queue.
bool PostThreadMessage(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
// Asks the calling thread to quit: its next peek or get yields kWmQuit
// (wParam: the exit code) once no posted message is left, before paint
// requests and whatever the filter's range of numbers; a window filter does
// not take it. A second call before it is taken changes only the code.
void PostQuitMessage(int32_t exitCode);

enum PeekFlags : unsigned {
  kPeekNoRemove = 0,
  kPeekRemove = 1,
};

// Takes the oldest message of the calling thread's queue that matches the
// filter without waiting: window nullptr means any window (and thread
// messages), first == last == 0 means any message number. When no posted
// message matches, a window of this thread that needs painting yields a
// kWmPaint (taken away by removal or by painting the window). Native
// windowing events are collected first (see MessageSource).
bool PeekMessage(Message* out, Window* window = nullptr, uint32_t first = 0, uint32_t last = 0,
                 unsigned flags = kPeekRemove);
// Like PeekMessage with removal, but waits until a message arrives. Returns
// false for kWmQuit.
bool GetMessage(Message* out, Window* window = nullptr, uint32_t first = 0, uint32_t last = 0);
// Number of posted messages waiting in the calling thread's queue (a
// pending quit is not one).
size_t PendingMessageCount();
// Drops every posted message of the calling thread's queue, and a pending
// quit.
void DiscardPendingMessages();

// Key messages that stand for a character get a kWmChar posted after them.
// Returns true when it posted one.
bool TranslateMessage(const Message* msg);
// Calls the procedure of the message's window; 0 for a thread message or a
// window without one. A dispatched kWmPaint leaves the window painted.
intptr_t DispatchMessage(const Message* msg);
// Calls the window's procedure at once, on the calling thread.
intptr_t SendMessage(Window* window, uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);

// Paint requests: a window whose look changed asks for a kWmPaint, which
// the owner thread's next PeekMessage yields when no posted message waits.
void InvalidateWindow(Window* window);
void ValidateWindow(Window* window);
bool NeedsPaint(Window* window);

// A native windowing system feeding the queues: Pump runs on the calling
// thread at the start of every PeekMessage and turns pending native events
// into posted messages and paint requests. Sources live for the process.
class MessageSource {
 public:
  virtual ~MessageSource() = default;
  virtual void Pump() = 0;
};
void AddMessageSource(MessageSource* source);
void RemoveMessageSource(MessageSource* source);

}  // namespace platform
