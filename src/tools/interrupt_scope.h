// Ctrl-C (SIGINT) and SIGTERM while a command works on an installation: the
// first asks the task library to stop soon (platform::RequestStop), so the
// run ends between tables or journals with its log entry written, and the
// command reports it and exits 128 + the signal; a second ends the program
// at once, as the signal does by default (a kill loses nothing either).
#pragma once

namespace tool {

// For its lifetime; one at a time, on the main thread. It clears a stop
// request left over and puts the signals' dispositions back when it goes.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

}  // namespace tool
