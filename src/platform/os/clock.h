// Time and sleeping behind one replaceable clock, so that retry loops run
// instantly under test.
//
// Thread safety: the default clock may be used from any thread; replace it
// (SetDefaultClock) only while no other thread sleeps, at start-up or in a
// test. Ownership: the default clock is not owned: whoever installs one keeps
// it alive until it is replaced.
#pragma once

#include <cstdint>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void SleepMs(uint32_t ms) = 0;
  virtual int64_t NowMs() = 0;  // monotonic milliseconds
};

Clock* DefaultClock();
Clock* SystemClock();
void SetDefaultClock(Clock* clock);  // nullptr restores the system clock

// The platform's Sleep, through the current clock.
inline void Sleep(uint32_t ms) { DefaultClock()->SleepMs(ms); }

}  // namespace platform
