// The application framework's pieces the task library stands on: the
// application object with its profile-file name, the current module's state
// that every export switches to, and the hooks of the message loop.
//
// Thread safety: the current module state is the calling thread's (a guard
// switches it for that thread only); an Application is used by the thread
// that loaded its module. Ownership: a ModuleState points at its application
// and string table without owning them; the module that made them keeps them
// alive while the state is in use.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct Message;
class StringTable;

class Application {
 public:
  Application();
  virtual ~Application();

  // Called after construction when the module is loaded, and before it is
  // unloaded.
  virtual bool InitInstance();
  virtual int ExitInstance();

  // Offered every message a modeless loop takes from the queue; true means
  // consumed. OnIdle gets one call per message with the idle count.
  virtual bool PreTranslateMessage(Message* msg);
  virtual bool OnIdle(int32_t count);

  // The settings file the profile functions use; empty for none.
  std::string profileName;
};

// One module's view of the framework: its application object and its
// resources. The task library and the host program each have one.
struct ModuleState {
  Application* app = nullptr;
  const StringTable* strings = nullptr;
  std::string moduleName;  // for messages
};

ModuleState* CurrentModuleState();
ModuleState* HostModuleState();  // the process's own
Application* CurrentApp();       // nullptr when the current module has none

// Switches to a module's state for the guard's lifetime, also when an
// exception leaves the scope.
class ModuleStateGuard {
 public:
  explicit ModuleStateGuard(ModuleState* state);
  ~ModuleStateGuard();
  ModuleStateGuard(const ModuleStateGuard&) = delete;
  ModuleStateGuard& operator=(const ModuleStateGuard&) = delete;

 private:
  ModuleState* previous_;
};

}  // namespace platform
