// The build's thread pool: every part runs exactly once per round, rounds
// follow one another, and a part that throws is reported, not fatal.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

#include "engine/build_threads.h"

namespace {

TEST(BuildThreads, EveryPartRunsOnceARoundOnAnyNumberOfThreads) {
  for (int extra : {0, 1, 3, 8}) {
    engine::BuildThreads pool(extra);
    EXPECT_GE(pool.count(), 1u);
    for (size_t parts : {size_t(0), size_t(1), size_t(7), size_t(64)}) {
      for (int round = 0; round < 20; ++round) {
        std::vector<std::atomic<int>> ran(parts);
        ASSERT_TRUE(pool.Run(parts, [&](size_t i) { ran[i]++; }));
        for (size_t i = 0; i < parts; ++i) ASSERT_EQ(ran[i], 1) << extra << " threads, part " << i;
      }
    }
  }
}

TEST(BuildThreads, APartThatThrowsFailsItsRoundOnly) {
  engine::BuildThreads pool(3);
  std::atomic<int> ran{0};
  EXPECT_FALSE(pool.Run(16, [&](size_t i) {
    ran++;
    if (i == 5) throw std::bad_alloc();
  }));
  EXPECT_EQ(ran, 16);
  EXPECT_TRUE(pool.Run(4, [&](size_t) { ran++; }));
  EXPECT_EQ(ran, 20);
}

}  // namespace
