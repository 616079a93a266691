// The system clock here: the steady clock and a thread sleep.
#include <chrono>
#include <thread>

#include "platform/os/clock.h"

namespace platform {
namespace {

class RealClock : public Clock {
 public:
  void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void SleepMsWhile(uint32_t ms, const std::function<bool()>& keepGoing) override {
    SleepInSlices(this, ms, keepGoing);
  }
  int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

Clock* SystemClock() {
  static RealClock clock;
  return &clock;
}

}  // namespace platform
