/*
 * Checks that a task's destructor restores the settings that binding changed; the inner scope ends
 * the task while the context lives on to be examined.
 */
#include <gtest/gtest.h>

#include "engine/xbase.h"
#include "tasks/reindex_task.h"

namespace {

TEST(TaskLifetime, DestroyingTheTaskGivesABoundContextItsSettingsBack) {
  ENGINE4 context{};
  context.autoOpen = 1;
  context.maintenanceExclusive = 0;
  context.maintenanceDurable = 0;
  {
    zDllReIndexClientra task;
    task.BindEngineContext(&context);
    ASSERT_EQ(context.autoOpen, 0);  // the run's settings are on
  }
  EXPECT_EQ(context.autoOpen, 1);
  EXPECT_EQ(context.maintenanceExclusive, 0);
  EXPECT_EQ(context.maintenanceDurable, 0);
}

}  // namespace
