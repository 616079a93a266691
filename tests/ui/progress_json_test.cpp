// What a watching host reads of one run's progress window with
// --progress json: one line per change, in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/framework/window_backend.h"
#include "ui/progress.h"

namespace {

TEST(ProgressJson, ARunsWindowFromCreationToDestruction) {
  char* buf = nullptr;
  size_t len = 0;
  // The stream sets buf and len when it is flushed or closed, so the text is read after fclose.
  // The buffer then belongs to the test, which frees it.
  std::FILE* out = open_memstream(&buf, &len);
  auto backend = platform::MakeJsonBackend(out);
  platform::SetWindowBackend(backend.get());
  {
    zCvDBRdxProgress p;
    p.SetText("Reindexing clientra databases...");
    // 70000 keeps its low 16 bits: 70000 - 65536 = 4464. The position is already 0, so a range
    // line follows but no position line. Later, 9999 is clamped to 4464.
    p.SetProgress(0, 70000);
    p.SetProgress(1, 70000);
    p.SetProgress(1, 70000);  // no change, no line
    p.SetProgress(9999, 70000);
  }
  // The window is gone by now, so its destroyed line is written. Detaching the backend before
  // closing the stream keeps anything from writing to a closed file.
  platform::SetWindowBackend(nullptr);
  std::fclose(out);
  std::string text(buf, len);
  std::free(buf);
  const std::string c = "\"caption\":\"Corvantis - Clientra Tune-Up\"";
  EXPECT_EQ(text, "{\"event\":\"created\"," + c + ",\"text\":\"Reindexing Database\",\"range\":100,\"position\":0}\n" +
                      "{\"event\":\"shown\"," + c + "}\n" +
                      "{\"event\":\"text\"," + c + ",\"text\":\"Reindexing clientra databases...\"}\n" +
                      "{\"event\":\"range\"," + c + ",\"range\":4464}\n" +
                      "{\"event\":\"position\"," + c + ",\"position\":1,\"range\":4464}\n" +
                      "{\"event\":\"position\"," + c + ",\"position\":4464,\"range\":4464}\n" +
                      "{\"event\":\"destroyed\"," + c + "}\n");
}

}  // namespace
