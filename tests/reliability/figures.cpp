#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "crash_harness.h"

namespace reltest {

void RecordFigure(const std::string& name, uint64_t value) {
  ::testing::Test::RecordProperty(name, std::to_string(value));
  // Collected into a file only when asked: otherwise every test would
  // append to one file outside its own folder.
  const char* file = std::getenv("CVDBRX_RELIABILITY_FIGURES");
  if (!file || !*file) return;
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << name << ' ' << value << '\n';
}

}  // namespace reltest
