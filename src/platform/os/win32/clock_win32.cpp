// The system clock of Windows: Sleep and the performance counter.
#include "platform/os/clock.h"
#include "platform/os/win32/system_text.h"

namespace platform {
namespace {

// The tick count moves in steps of 10 to 16 ms (and under wine it can lag
// further behind), so a 20 ms sleep could read as 9 ms; the performance
// counter is monotonic and exact to the millisecond.
class SystemTickClock : public Clock {
 public:
  SystemTickClock() { ::QueryPerformanceFrequency(&frequency_); }
  void SleepMs(uint32_t ms) override { ::Sleep(ms); }
  void SleepMsWhile(uint32_t ms, const std::function<bool()>& keepGoing) override {
    SleepInSlices(this, ms, keepGoing);
  }
  int64_t NowMs() override {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    const int64_t ticks = now.QuadPart, perSecond = frequency_.QuadPart;
    // Whole seconds and the rest apart, so the product cannot overflow.
    return ticks / perSecond * 1000 + ticks % perSecond * 1000 / perSecond;
  }

 private:
  LARGE_INTEGER frequency_;
};

}  // namespace

Clock* SystemClock() {
  static SystemTickClock clock;
  return &clock;
}

}  // namespace platform
