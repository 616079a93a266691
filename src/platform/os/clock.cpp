#include "platform/os/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {
namespace {

class RealClock : public Clock {
 public:
  void SleepMs(uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock* SystemClock() {
  static RealClock clock;
  return &clock;
}

Clock* DefaultClock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? c : SystemClock();
}

void SetDefaultClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

}  // namespace platform
