// The modeless progress window of the long runs: one line of text and a
// bar, kept responsive by dispatching the thread's messages as it advances.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
struct Window;
class Dialog;
}

class zCvDBRdxProgress {
 public:
  explicit zCvDBRdxProgress(platform::Window* parent = nullptr);
  ~zCvDBRdxProgress();
  zCvDBRdxProgress(const zCvDBRdxProgress&) = delete;
  zCvDBRdxProgress& operator=(const zCvDBRdxProgress&) = delete;

  void SetText(const std::string& text);
  void SetProgress(int32_t position, int32_t range);

  // The dialog window, or none when it could not be made.
  platform::Window* window() const;

  // The bar control (id 201), or none when the window could not be made.
  platform::Window* progressBar = nullptr;

 private:
  std::unique_ptr<platform::Dialog> dialog_;
};
