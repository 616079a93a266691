/*
 * Checks that string lookup and the current application follow the module state a guard has
 * installed on the calling thread, and that the earlier state returns when the guard ends, even by
 * an exception. Guards nest, each putting back the state it found. The last test holds a critical
 * section and asks from a second thread whether it can be entered, since the holder's own attempt
 * would succeed.
 */
#include "platform/framework/resources.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/framework/app.h"
#include "platform/framework/critical_section.h"

namespace {

TEST(Resources, StringsComeFromTheCurrentModule) {
  // Entry 7 exists but is empty, while 8 is absent: the text alone could not tell them apart, so
  // the bool result must.
  platform::StringTable mine{{100, "library text"}, {7, ""}};
  platform::Application app;
  platform::ModuleState state{&app, &mine, "lib"};

  EXPECT_EQ(platform::CurrentModuleState(), platform::HostModuleState());
  EXPECT_EQ(platform::LoadString(100), "");  // the host's module has no table
  {
    platform::ModuleStateGuard guard(&state);
    EXPECT_EQ(platform::CurrentApp(), &app);
    EXPECT_EQ(platform::LoadString(100), "library text");
    std::string out = "x";
    EXPECT_TRUE(platform::LoadString(7, &out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(platform::LoadString(8, &out));
    EXPECT_FALSE(platform::LoadString(platform::kNoStringId, &out));
    // Another thread is not switched.
    std::thread([] { EXPECT_EQ(platform::CurrentModuleState(), platform::HostModuleState()); }).join();
  }
  EXPECT_EQ(platform::CurrentApp(), nullptr);
}

TEST(Resources, GuardRestoresWhenAnExceptionLeaves) {
  platform::StringTable table{{1, "a"}};
  platform::ModuleState outer{nullptr, &table, "outer"};
  platform::ModuleState inner{nullptr, nullptr, "inner"};
  platform::ModuleStateGuard g(&outer);
  try {
    platform::ModuleStateGuard g2(&inner);
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(platform::CurrentModuleState(), &outer);
  EXPECT_EQ(platform::LoadString(1), "a");
}

TEST(CriticalSection, RecursiveAndExclusiveAcrossThreads) {
  platform::CriticalSection cs(0);
  platform::SingleLock outer(&cs, true);
  {
    platform::SingleLock again(&cs, true);  // the holder may enter again
    EXPECT_TRUE(again.IsLocked());
  }
  bool otherGot = true;
  std::thread([&] { otherGot = cs.TryLock(); if (otherGot) cs.Unlock(); }).join();
  EXPECT_FALSE(otherGot);
  // The inner lock has already given back its own entry, so this one release takes the count from
  // 1 to 0.
  outer.Unlock();
  std::thread([&] { otherGot = cs.TryLock(); if (otherGot) cs.Unlock(); }).join();
  EXPECT_TRUE(otherGot);
}

}  // namespace
