// The host program's side of os/host_link.h: the task library links its own
// copy of the platform layer, so the program hands it what the program's
// copy holds (the installation directory, the run's observer, the progress
// display, the answer to the journal writer's question). Each call catches
// everything: an exception cannot unwind from this module into the
// library's frames.
#include <cstring>
#include <memory>
#include <string>

#include "platform/framework/message_box.h"
#include "platform/framework/window_backend.h"
#include "platform/os/activity.h"
#include "platform/os/host_link.h"
#include "platform/os/module.h"

namespace tool {
namespace {

class GuardedObserver : public platform::ActivityObserver {
 public:
  void OnActivity(const platform::Activity& activity) override {
    try {
      if (platform::ActivityObserver* o = platform::CurrentActivityObserver()) o->OnActivity(activity);
    } catch (...) {
    }
  }
};

class GuardedSurface : public platform::DialogSurface {
 public:
  explicit GuardedSurface(std::unique_ptr<platform::DialogSurface> inner) : inner_(std::move(inner)) {}
  ~GuardedSurface() override {
    try {
      inner_.reset();
    } catch (...) {
    }
  }
  void Changed(const platform::DialogView& view, Change change) override {
    try {
      inner_->Changed(view, change);
    } catch (...) {
    }
  }
  void Paint(const platform::DialogView& view) override {
    try {
      inner_->Paint(view);
    } catch (...) {
    }
  }

 private:
  std::unique_ptr<platform::DialogSurface> inner_;
};

// The program's backend of the moment, each call caught.
class GuardedBackend : public platform::WindowBackend {
 public:
  const char* name() const override {
    try {
      return platform::CurrentWindowBackend()->name();
    } catch (...) {
      return "none";
    }
  }
  std::unique_ptr<platform::DialogSurface> CreateSurface(platform::Window* window,
                                                         const platform::DialogView& view) override {
    try {
      std::unique_ptr<platform::DialogSurface> inner = platform::CurrentWindowBackend()->CreateSurface(window, view);
      if (!inner) return nullptr;
      return std::make_unique<GuardedSurface>(std::move(inner));
    } catch (...) {
      return nullptr;
    }
  }
  platform::PixelRect ScreenRect() override {
    try {
      return platform::CurrentWindowBackend()->ScreenRect();
    } catch (...) {
      return platform::PixelRect{0, 0, 1024, 768};
    }
  }
};

GuardedObserver g_observer;
GuardedBackend g_backend;

size_t InstallDir(char* buffer, size_t size) {
  try {
    const std::string dir = platform::InstallDirOverride();
    if (dir.size() <= size) std::memcpy(buffer, dir.data(), dir.size());
    return dir.size();
  } catch (...) {
    return 0;
  }
}

platform::ActivityObserver* Observer() {
  return platform::CurrentActivityObserver() ? &g_observer : nullptr;
}

platform::WindowBackend* Backend() {
  try {
    // The system's dialogs are pumped by the message queue of the module
    // that made them: the library makes its own.
    if (std::strcmp(platform::CurrentWindowBackend()->name(), "win32") == 0) return nullptr;
    return &g_backend;
  } catch (...) {
    return nullptr;
  }
}

bool AnswerMessageBox(const char* text, int buttons, int* answer) {
  try {
    platform::MessageBoxHandler handler = platform::CurrentMessageBoxHandler();
    if (!handler) return false;
    *answer = handler(text, platform::MessageBoxButtons(buttons));
    return true;
  } catch (...) {
    return false;
  }
}

const platform::HostLink kLink{sizeof(platform::HostLink), InstallDir, Observer, Backend, AnswerMessageBox};

}  // namespace
}  // namespace tool

extern "C" __declspec(dllexport) const platform::HostLink* CvdbrxHostLink() { return &tool::kLink; }
