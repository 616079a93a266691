// The compound index reader over any bytes: the tag directory, every tag
// header, and a walk of each tag both ways, bounded, never a crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/cdx_reader.h"
#include "mem_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemFile file(std::string(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<engine::cdx::Reader> reader;
  if (!engine::cdx::Reader::Open(&file, &reader).ok()) return 0;
  for (const engine::cdx::TagInfo& tag : reader->tags()) {
    engine::cdx::Cursor forward(reader.get(), tag, ' ');
    int steps = 0;
    for (engine::cdx::Status s = forward.First(); s.ok() && forward.valid() && steps < 10000; s = forward.Next()) ++steps;
    engine::cdx::Cursor backward(reader.get(), tag, ' ');
    steps = 0;
    for (engine::cdx::Status s = backward.Last(); s.ok() && backward.valid() && steps < 10000; s = backward.Prev()) ++steps;
    engine::cdx::Cursor seek(reader.get(), tag, ' ');
    seek.Seek("A");
  }
  return 0;
}
