#include "platform/framework/message_box.h"

#include <mutex>

#include "platform/os/host_link.h"

namespace platform {
namespace {

struct HandlerSlot {
  std::mutex mu;
  MessageBoxHandler handler;
};

HandlerSlot& Slot() {
  static HandlerSlot slot;
  return slot;
}

}  // namespace

#ifndef _WIN32
// No system box here (framework/win32/ has the Windows one).
bool ShowSystemMessageBox(const std::string&, MessageBoxButtons, MessageBoxResult*) { return false; }
#endif

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  HandlerSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mu);
  MessageBoxHandler previous = std::move(slot.handler);
  slot.handler = std::move(handler);
  return previous;
}

MessageBoxHandler CurrentMessageBoxHandler() {
  HandlerSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mu);
  return slot.handler;
}

MessageBoxResult ShowMessageBox(const std::string& text, MessageBoxButtons buttons) {
  MessageBoxHandler handler;
  {
    HandlerSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mu);
    handler = slot.handler;
  }
  MessageBoxResult answer = buttons == kMbOk ? kIdOk : kIdCancel;
  int hostsAnswer = 0;
  const HostLink* host = handler ? nullptr : LinkedHost();
  if (handler) answer = handler(text, buttons);
  else if (host && host->messageBox(text.c_str(), buttons, &hostsAnswer)) answer = MessageBoxResult(hostsAnswer);
  else ShowSystemMessageBox(text, buttons, &answer);
  // A box with OK alone has no other answer.
  if (buttons == kMbOk) return kIdOk;
  return answer == kIdOk ? kIdOk : kIdCancel;
}

}  // namespace platform
