// The modeless progress window of the long runs: one line of text and a
// bar, kept responsive by dispatching the thread's messages as it advances.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/activity.h"

namespace platform {
struct Window;
class Dialog;
}

// While a run waits for a file another program holds (a retry loop of its
// thread, platform::WaitBeforeRetry), the window shows what it waits for
// and keeps dispatching the thread's messages, so it is repainted and the
// system does not take it for hung; its own text comes back after the wait.
class zCvDBRdxProgress : private platform::WaitDisplay {
 public:
  explicit zCvDBRdxProgress(platform::Window* parent = nullptr);
  ~zCvDBRdxProgress();
  zCvDBRdxProgress(const zCvDBRdxProgress&) = delete;
  zCvDBRdxProgress& operator=(const zCvDBRdxProgress&) = delete;

  void SetText(const std::string& text);
  void SetProgress(int32_t position, int32_t range);

  // The text shown during a wait: "Waiting for FRONTDESK.jn1, held by
  // another program, attempt 3 of 20".
  static std::string WaitText(const platform::Activity& wait);

  // The dialog window, or none when it could not be made.
  platform::Window* window() const;

  // The bar control (id 201), or none when the window could not be made.
  platform::Window* progressBar = nullptr;

 private:
  void WaitStarts(const platform::Activity& wait) override;
  void Pump() override;
  void WaitEnds() override;

  std::unique_ptr<platform::Dialog> dialog_;
  platform::WaitDisplay* previousDisplay_ = nullptr;
  std::string text_;  // the run's own text, put back after a wait
  bool waitShown_ = false;
};
