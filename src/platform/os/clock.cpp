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

void SleepInSlices(Clock* clock, uint32_t ms, const std::function<bool()>& keepGoing) {
  while (ms > 0 && keepGoing()) {
    const uint32_t slice = ms < kSleepSliceMs ? ms : kSleepSliceMs;
    clock->SleepMs(slice);
    ms -= slice;
  }
}

void SetDefaultClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

}  // namespace platform
