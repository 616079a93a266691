#include "tools/interrupt_scope.h"

#include <csignal>

#include "platform/os/stop_request.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace tool {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

#ifdef _WIN32
using Saved = void (*)(int);
#else
using Saved = struct sigaction;
#endif
Saved g_saved[2];

// Async-signal-safe: an atomic store, and the default action back for both
// signals, so the next one ends the program.
extern "C" void OnStopSignal(int signal) {
  platform::RequestStop(signal);
  for (int s : kSignals) std::signal(s, SIG_DFL);
}

}  // namespace

InterruptScope::InterruptScope() {
  platform::ClearStopRequest();
  for (int i = 0; i < 2; ++i) {
#ifdef _WIN32
    g_saved[i] = std::signal(kSignals[i], OnStopSignal);
#else
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // File calls under way go on; sleeps are cut into slices and looked at.
    action.sa_flags = SA_RESTART;
    ::sigaction(kSignals[i], &action, &g_saved[i]);
#endif
  }
}

InterruptScope::~InterruptScope() {
  for (int i = 0; i < 2; ++i) {
#ifdef _WIN32
    std::signal(kSignals[i], g_saved[i]);
#else
    ::sigaction(kSignals[i], &g_saved[i], nullptr);
#endif
  }
  platform::ClearStopRequest();
}

}  // namespace tool
