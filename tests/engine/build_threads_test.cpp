// The build's thread pool: every part runs exactly once per round, rounds
// follow one another, a part that throws is reported, not fatal, and parts
// run beside a caller that waits for them; the cores counted for a host are
// those its affinity allows.
#include <gtest/gtest.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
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

// The cores counted are those the process may run on, not the machine's:
// under taskset the machine's count was still all of them.
TEST(BuildThreads, UsableCoresFollowTheAffinity) {
  const unsigned all = engine::UsableCores();
  EXPECT_GE(all, 1u);
  EXPECT_LE(all, std::max(1u, std::thread::hardware_concurrency()));
#if defined(__linux__)
  cpu_set_t was;
  ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
  int first = 0;
  while (!CPU_ISSET(first, &was)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(engine::UsableCores(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof was, &was), 0);
  EXPECT_EQ(engine::UsableCores(), all);
#endif
}

}  // namespace
