// The modal message box. There is no window system here: the box asks the
// host, through a handler the host program installs. Without a handler a box
// with Cancel answers Cancel, so an unattended run never waits.
//
// Thread safety: any thread may show a box or install a handler; the
// handler runs on the thread that shows the box. Ownership: the handler is
// copied in; the previous one is given back.
#pragma once

#include <functional>
#include <string>

namespace platform {

enum MessageBoxButtons { kMbOk, kMbOkCancel };
enum MessageBoxResult { kIdOk = 1, kIdCancel = 2 };

// Shows `text` and returns the button chosen.
using MessageBoxHandler = std::function<MessageBoxResult(const std::string& text, MessageBoxButtons buttons)>;

// Replaces the handler; an empty one restores the default. Returns the one
// it replaced, so tests can put it back.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// Modal: returns when the host has answered.
MessageBoxResult ShowMessageBox(const std::string& text, MessageBoxButtons buttons);

}  // namespace platform
