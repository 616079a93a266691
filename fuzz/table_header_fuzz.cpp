// A table header and its field descriptors over any bytes: a clear code or a
// header whose fields lie inside the record, never a crash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine::TableHeader header;
  std::vector<engine::Field> fields;
  engine::Status rc = engine::Table::ValidateHeader(data, size, size, &header, &fields);
  if (rc == 0) {
    for (const engine::Field& f : fields) {
      if (f.offset + f.length > header.recordLength) __builtin_trap();
    }
  }
  return 0;
}
