// The modal message box. A host may answer it itself, through a handler it
// installs (the host program does: on its terminal, or unattended; on
// Windows it answers through os/host_link.h). Without a handler the system's
// own box asks where the system has one (Windows); elsewhere, or where it
// cannot be shown, a box with Cancel answers Cancel, so an unattended run
// never waits.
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
// A copy of the handler installed here; empty for none.
MessageBoxHandler CurrentMessageBoxHandler();

// Modal: returns when the host or the user has answered.
MessageBoxResult ShowMessageBox(const std::string& text, MessageBoxButtons buttons);

// The system's own modal box, where there is one: the text and the buttons,
// no icon, the current module's name as its title. False, with *answer
// untouched, where there is none or it could not be shown (no desktop).
bool ShowSystemMessageBox(const std::string& text, MessageBoxButtons buttons, MessageBoxResult* answer);

}  // namespace platform
