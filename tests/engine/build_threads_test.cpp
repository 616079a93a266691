// The build's thread pool: every part runs exactly once per round, rounds
// follow one another, a part that throws is reported, not fatal, and parts
// run beside a caller that waits for them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

// The parts run on the threads alone while the caller waits for them, as
// the index writer waits for pages: right after the pool is made, when its
// threads may not have started yet, and after rounds of Run.
TEST(BuildThreads, RunBesideRunsThePartsWhileTheCallerWaitsForThem) {
  for (int i = 0; i < 200; ++i) {
    engine::BuildThreads pool(1 + i % 4);
    if (i % 2) {
      ASSERT_TRUE(pool.Run(3, [](size_t) {}));
    }
    std::mutex m;
    std::condition_variable cv;
    size_t done = 0;
    bool sawAll = false;
    ASSERT_TRUE(pool.RunBeside(
        5,
        [&](size_t) {
          std::lock_guard<std::mutex> lock(m);
          ++done;
          cv.notify_all();
        },
        [&] {
          std::unique_lock<std::mutex> lock(m);
          sawAll = cv.wait_for(lock, std::chrono::seconds(20), [&] { return done == 5; });
        }));
    ASSERT_TRUE(sawAll) << "round " << i;
  }
  engine::BuildThreads none(0);
  bool called = false;
  EXPECT_FALSE(none.RunBeside(1, [](size_t) {}, [&] { called = true; }));
  EXPECT_FALSE(called);
}

}  // namespace
