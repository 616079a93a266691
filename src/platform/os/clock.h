// Time and sleeping behind one replaceable clock, so that retry loops run
// instantly under test.
//
// Thread safety: the default clock may be used from any thread; replace it
// (SetDefaultClock) only while no other thread sleeps, at start-up or in a
// test. Ownership: the default clock is not owned: whoever installs one keeps
// it alive until it is replaced.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void SleepMs(uint32_t ms) = 0;
  virtual int64_t NowMs() = 0;  // monotonic milliseconds
  // Sleeps ms, asking keepGoing() before and then at least every
  // kSleepSliceMs, and ends early when it says no. This one asks once and
  // sleeps once: a test's clock, whose sleeps pass no time, keeps one sleep
  // per wait. The system clocks sleep in slices (SleepInSlices).
  virtual void SleepMsWhile(uint32_t ms, const std::function<bool()>& keepGoing) {
    if (keepGoing()) SleepMs(ms);
  }
};

// The system clocks' SleepMsWhile: slices of at most this, so a window
// stays painted and a stop request is seen within a tenth of a second.
inline constexpr uint32_t kSleepSliceMs = 100;
void SleepInSlices(Clock* clock, uint32_t ms, const std::function<bool()>& keepGoing);

Clock* DefaultClock();
Clock* SystemClock();
void SetDefaultClock(Clock* clock);  // nullptr restores the system clock

// The platform's Sleep, through the current clock.
inline void Sleep(uint32_t ms) { DefaultClock()->SleepMs(ms); }

}  // namespace platform
