// The system clock of Windows: Sleep and the tick count.
#include "platform/os/clock.h"
#include "platform/os/win32/system_text.h"

namespace platform {
namespace {

class SystemTickClock : public Clock {
 public:
  void SleepMs(uint32_t ms) override { ::Sleep(ms); }
  int64_t NowMs() override { return int64_t(::GetTickCount64()); }
};

}  // namespace

Clock* SystemClock() {
  static SystemTickClock clock;
  return &clock;
}

}  // namespace platform
