#include "platform/os/stop_request.h"

#include <atomic>

namespace platform {
namespace {

// Lock-free, so a signal handler may set it.
std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void RequestStop(int reason) {
  int none = 0;
  g_stop.compare_exchange_strong(none, reason == 0 ? -1 : reason);
}

int StopRequested() { return g_stop.load(); }

void ClearStopRequest() { g_stop.store(0); }

}  // namespace platform
