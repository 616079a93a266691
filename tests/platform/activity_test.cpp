#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/activity.h"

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
