#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/activity.h"
#include "platform/os/clock.h"
#include "platform/os/stop_request.h"
#include "test_support.h"

namespace {

struct Recorder : platform::ActivityObserver {
  void OnActivity(const platform::Activity& a) override {
    lines.push_back(std::to_string(int(a.kind)) + "|" + std::string(a.subject) + "|" + std::string(a.reason) + "|" +
                    std::to_string(a.attempt) + "/" + std::to_string(a.maximum));
  }
  std::vector<std::string> lines;
};

struct Thrower : platform::ActivityObserver {
  void OnActivity(const platform::Activity&) override {
    ++calls;
    throw std::runtime_error("observer fault");
  }
  int calls = 0;
};

}  // namespace

TEST(Activity, ObserverSeesEachNoteUntilCleared) {
  platform::NoteWait("/x/A.jn1", "loading", "held by another program", 1, 21);  // none set: nothing happens
  Recorder r;
  EXPECT_EQ(platform::SetActivityObserver(&r), nullptr);
  platform::NoteWait("/x/A.jn1", "loading", "held by another program", 3, 21);
  platform::NoteTable("/d/EFMAIN.DBF");
  platform::NoteUsageReport();
  EXPECT_EQ(platform::SetActivityObserver(nullptr), &r);
  platform::NoteTable("/d/LATER.DBF");
  EXPECT_EQ(r.lines, (std::vector<std::string>{"0|/x/A.jn1|held by another program|3/21", "1|/d/EFMAIN.DBF||0/0",
                                               "2|||0/0"}));
}

TEST(Activity, WhatAnObserverThrowsDoesNotReachTheLoop) {
  Thrower t;
  platform::SetActivityObserver(&t);
  EXPECT_NO_THROW(platform::NoteWait("a", "s", "b", 1, 2));
  EXPECT_NO_THROW(platform::NoteTable("t"));
  platform::SetActivityObserver(nullptr);
  EXPECT_EQ(t.calls, 2);
}

namespace {

// A display that records what a wait tells it.
struct Display : platform::WaitDisplay {
  void WaitStarts(const platform::Activity& a) override { seen.push_back("starts " + std::to_string(a.attempt)); }
  void Pump() override { seen.push_back("pump"); }
  void WaitEnds() override { seen.push_back("ends"); }
  std::vector<std::string> seen;
};

// The system clocks' slicing over a clock that only counts.
struct SlicingClock : platform::Clock {
  void SleepMs(uint32_t ms) override { slept.push_back(ms); }
  int64_t NowMs() override { return 0; }
  void SleepMsWhile(uint32_t ms, const std::function<bool()>& keepGoing) override {
    platform::SleepInSlices(this, ms, keepGoing);
  }
  std::vector<uint32_t> slept;
};

}  // namespace

TEST(RetryWait, TheThreadsDisplayIsToldAndPumpedAndAStopCutsTheWaitShort) {
  cvtest::FakeClock clock;
  Recorder r;
  platform::SetActivityObserver(&r);
  Display d;
  EXPECT_EQ(platform::SetThreadWaitDisplay(&d), nullptr);
  platform::ClearStopRequest();

  EXPECT_TRUE(platform::WaitBeforeRetry("/d/EFMAIN.DBF", "opening", "held by another program", 1, 6, 10000));
  EXPECT_EQ(d.seen, (std::vector<std::string>{"starts 1", "pump", "pump", "ends"}));
  // A stop asked for during the wait: it ends, and the loop is told to give up.
  clock.onSleep = [](int) { platform::RequestStop(2); };
  EXPECT_FALSE(platform::WaitBeforeRetry("/d/EFMAIN.DBF", "opening", "held by another program", 2, 6, 10000));
  platform::RequestStop(15);  // the first request stays
  EXPECT_EQ(platform::StopRequested(), 2);
  // Asked before: no wait at all.
  d.seen.clear();
  EXPECT_FALSE(platform::WaitBeforeRetry("/d/EFMAIN.DBF", "opening", "held by another program", 3, 6, 10000));
  EXPECT_TRUE(d.seen.empty());
  EXPECT_EQ(clock.sleeps(), (std::vector<uint32_t>{10000, 10000}));
  EXPECT_EQ(r.lines.size(), 2u);
  platform::ClearStopRequest();
  EXPECT_EQ(platform::StopRequested(), 0);
  EXPECT_EQ(platform::SetThreadWaitDisplay(nullptr), &d);
  platform::SetActivityObserver(nullptr);
}

TEST(RetryWait, TheSystemClocksSleepInSlicesUntilToldToStop) {
  SlicingClock c;
  int asked = 0;
  c.SleepMsWhile(250, [&] { return ++asked > 0; });
  EXPECT_EQ(c.slept, (std::vector<uint32_t>{100, 100, 50}));
  EXPECT_EQ(asked, 3);
  c.slept.clear();
  asked = 0;
  c.SleepMsWhile(60000, [&] { return ++asked < 3; });  // a stop after two slices
  EXPECT_EQ(c.slept, (std::vector<uint32_t>{100, 100}));
}
