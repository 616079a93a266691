// The system clock of Windows: Sleep and the tick count.
#include <atomic>

#include "platform/os/clock.h"
#include "platform/os/win32/system_text.h"

namespace platform {
namespace {

class SystemTickClock : public Clock {
 public:
  void SleepMs(uint32_t ms) override { ::Sleep(ms); }
  int64_t NowMs() override { return int64_t(::GetTickCount64()); }
};

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock* SystemClock() {
  static SystemTickClock clock;
  return &clock;
}

Clock* DefaultClock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? c : SystemClock();
}

void SetDefaultClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

}  // namespace platform
