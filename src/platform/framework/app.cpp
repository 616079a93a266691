#include "platform/framework/app.h"

namespace platform {
namespace {

ModuleState& ProcessState() {
  static ModuleState state{nullptr, nullptr, "host"};
  return state;
}

// Module states are per thread, as in the framework: a guard on one thread
// does not switch another.
thread_local ModuleState* tCurrent = nullptr;

}  // namespace

Application::Application() = default;
Application::~Application() = default;

bool Application::InitInstance() { return true; }
int Application::ExitInstance() { return 0; }
bool Application::PreTranslateMessage(Message*) { return false; }
bool Application::OnIdle(int32_t) { return false; }

ModuleState* HostModuleState() { return &ProcessState(); }

ModuleState* CurrentModuleState() { return tCurrent ? tCurrent : &ProcessState(); }

Application* CurrentApp() { return CurrentModuleState()->app; }

ModuleStateGuard::ModuleStateGuard(ModuleState* state) : previous_(tCurrent) {
  tCurrent = state;
}

ModuleStateGuard::~ModuleStateGuard() { tCurrent = previous_; }

}  // namespace platform
