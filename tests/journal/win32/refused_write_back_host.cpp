// Linked only into a test copy of the task library: every journal's
// write-back is refused as if another workstation held the file, and the
// retries' waits pass at once, so that the journal writer asks its question
// at once and a test sees how the host program answers it.
#include <windows.h>

#include <string>

#include "platform/os/clock.h"
#include "platform/os/env.h"
#include "platform/os/env_wrapper.h"

namespace {

class RefusingEnv : public platform::EnvWrapper {
 public:
  explicit RefusingEnv(platform::Env* target) : EnvWrapper(target) {}
  platform::Status OpenFile(const std::string& path, unsigned flags, std::unique_ptr<platform::File>* out) override {
    // Only the writer creates a journal when it is missing.
    const bool journal = path.size() > 4 && _stricmp(path.c_str() + path.size() - 4, ".jn1") == 0;
    if (journal && (flags & platform::kOpenCreate))
      return platform::Status::Error(platform::Status::kSharingViolation, ERROR_SHARING_VIOLATION,
                                     path + ": held by another workstation");
    return EnvWrapper::OpenFile(path, flags, out);
  }
};

class InstantClock : public platform::Clock {
 public:
  void SleepMs(uint32_t ms) override { now_ += ms; }
  int64_t NowMs() override { return now_; }

 private:
  int64_t now_ = 0;
};

const bool kInstalled = [] {
  static RefusingEnv env(platform::DefaultEnv());
  static InstantClock clock;
  platform::SetDefaultEnv(&env);
  platform::SetDefaultClock(&clock);
  return true;
}();

}  // namespace
