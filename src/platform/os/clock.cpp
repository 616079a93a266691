// The clock every layer uses: the system's unless a test installed one.
#include "platform/os/clock.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock* DefaultClock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? c : SystemClock();
}

void SetDefaultClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

}  // namespace platform
