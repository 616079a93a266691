// The service-response reader over any text: the element text found lies
// inside the response, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "reporting/quickbase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string response(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"errcode", "errtext", "rid", "ticket"}) {
    std::string text = zqbQuickBase::ElementText(name, response);
    if (!text.empty() && response.find(text) == std::string::npos) __builtin_trap();
  }
  return 0;
}
