// Binding an engine context to the task object for a run.
#include <gtest/gtest.h>

#include "engine/xbase.h"
#include "tasks/reindex_task.h"

namespace {

struct Settings {
  int32_t autoOpen;
  int8_t first;
  int16_t second;
  bool operator==(const Settings&) const = default;
};

// The order is positional: first carries maintenanceExclusive and second maintenanceDurable, so it
// must follow the members of Settings.
Settings Of(const ENGINE4& c) { return {c.autoOpen, c.maintenanceExclusive, c.maintenanceDurable}; }

TEST(EngineBindingTest, RunSettingsForTheRunAndTheContextsOwnAfter) {
  // The last two rows use the ends of the int8_t and int16_t ranges, so a save through a narrower
  // type would change them.
  const Settings cases[] = {{1, 0, 0}, {0, 1, 1}, {-7, -128, -32768}, {123456, 127, 32767}};
  for (const Settings& own : cases) {
    ENGINE4 c{};
    c.autoOpen = own.autoOpen;
    c.maintenanceExclusive = own.first;
    c.maintenanceDurable = own.second;
    zDllReIndexClientra task;
    task.BindEngineContext(&c);
    EXPECT_EQ(task.engineContext, &c);
    EXPECT_EQ(Of(c), (Settings{0, 1, 1}));
    task.RestoreEngineContext();
    EXPECT_EQ(task.engineContext, nullptr);
    EXPECT_EQ(Of(c), own);
  }
}

TEST(EngineBindingTest, EachRunSavesAfresh) {
  ENGINE4 a{}, b{};
  a.autoOpen = 1;
  b.autoOpen = 0;
  b.maintenanceExclusive = 1;
  zDllReIndexClientra task;
  task.BindEngineContext(&a);
  task.RestoreEngineContext();
  // Had the value 1 saved by the first run been kept, the second restore would write it over this
  // 5.
  a.autoOpen = 5;  // changed between runs
  task.BindEngineContext(&a);
  task.RestoreEngineContext();
  EXPECT_EQ(Of(a), (Settings{5, 0, 0}));
  // The same task now serves another context; b must get back its own 0 and 1, not the values of
  // a.
  task.BindEngineContext(&b);
  task.RestoreEngineContext();
  EXPECT_EQ(Of(b), (Settings{0, 1, 0}));
}

TEST(EngineBindingTest, NoContextAndNoBinding) {
  ENGINE4 c{};
  c.autoOpen = 1;
  zDllReIndexClientra task;
  task.RestoreEngineContext();  // nothing bound: nothing happens
  EXPECT_EQ(task.engineContext, nullptr);
  task.BindEngineContext(&c);
  task.RestoreEngineContext();
  task.RestoreEngineContext();  // already unbound: the context stays as it is
  EXPECT_EQ(Of(c), (Settings{1, 0, 0}));
  task.BindEngineContext(nullptr);
  EXPECT_EQ(task.engineContext, nullptr);
  // After a null binding there is no context to write to, and the restore must still return
  // normally.
  task.RestoreEngineContext();
}

TEST(EngineBindingTest, TaskObjectGoingAwayGivesTheContextBack) {
  ENGINE4 c{};
  c.autoOpen = 1;
  {
    // The inner scope runs the task's destructor while c is still alive, with no explicit restore
    // before it.
    zDllReIndexClientra task;
    task.BindEngineContext(&c);
  }
  EXPECT_EQ(Of(c), (Settings{1, 0, 0}));
}

}  // namespace
