// The main of every test program: each process works in a temporary
// directory of its own, which the programs it starts inherit and which goes
// when it ends. ctest runs one test a process, so no two tests share one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
#ifndef _WIN32
  // No desktop but the one a test starts (Xvfb, naming it in DISPLAY): the
  // runs' main-program check then says the same wherever the tests run.
  ::unsetenv("DISPLAY");
#endif
  int result = 0;
  {
    cvtest::TempDir own;
    cvtest::ScopedTempDirectory steered(own.path());
    result = RUN_ALL_TESTS();
  }
  return result;
}
