// The Env every layer uses: the system's unless a test installed one.
#include "platform/os/env.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<Env*> g_env{nullptr};

}  // namespace

Env* DefaultEnv() {
  Env* e = g_env.load(std::memory_order_acquire);
  return e ? e : SystemEnv();
}

void SetDefaultEnv(Env* env) { g_env.store(env, std::memory_order_release); }

}  // namespace platform
