/*
 * Enters one critical section directly and through SingleLock, and after each step asks from a
 * second thread whether it is held, since the owner could enter again in any case.
 */
#include "platform/framework/critical_section.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Win32CriticalSection, RecursiveForItsOwnerAndExcludesOthers) {
  platform::CriticalSection section(4000);
  section.Lock();
  EXPECT_TRUE(section.TryLock());  // the owner enters again
  bool otherGot = true;
  std::thread([&] { otherGot = section.TryLock(); }).join();
  EXPECT_FALSE(otherGot);
  // Lock and the successful TryLock each counted as an entry, so two releases are needed before
  // another thread can get in.
  section.Unlock();
  section.Unlock();
  std::thread([&] {
    otherGot = section.TryLock();
    if (otherGot) section.Unlock();
  }).join();
  EXPECT_TRUE(otherGot);

  {
    platform::SingleLock lock(&section, true);
    EXPECT_TRUE(lock.IsLocked());
    std::thread([&] { otherGot = section.TryLock(); }).join();
    EXPECT_FALSE(otherGot);
  }
  std::thread([&] {
    otherGot = section.TryLock();
    if (otherGot) section.Unlock();
  }).join();
  EXPECT_TRUE(otherGot);
}

}  // namespace
