/*
 * Tests the application object that keeps a list of tasks and forwards calls to them by index.
 * Three tests drive zCvDBRdxApp from InitInstance, which leaves one task in the list, to
 * ExitInstance. The last one fills a plain CBaseTaskDllApp with CountingTask objects, whose fixed
 * results and recorded calls show what was forwarded and in which order the tasks were deleted.
 */
#include "host/app.h"

#include <cstring>

#include "../settings/install_fixture.h"
#include "platform/framework/exceptions.h"
#include "tasks/reindex_task.h"

namespace {

// A task that counts what is asked of it and records its deletion order.
struct CountingTask : zDllGenericTask {
  explicit CountingTask(int id, std::vector<int>* deleted) : id(id), deleted(deleted) {}
  // Writes to the test's vector, so that vector must outlive the application object that deletes
  // the task.
  ~CountingTask() override { deleted->push_back(id); }
  int32_t GetTaskInfo(TASKINFO*) override { return 77; }
  int32_t DoTask(TASKRUNINFO*) override { return 5; }
  void DoOptions(int32_t argument) override { options.push_back(argument); }
  int id;
  std::vector<int>* deleted;
  std::vector<int32_t> options;
};

class AppTest : public cvtest::InstallFixture {};

TEST_F(AppTest, InitInstanceTakesTheMainSettingsFileAndMakesOneTask) {
  WriteProduct("Corvantis", "Corv18.ini");
  zCvDBRdxApp app;
  // A leftover name, so the check after InitInstance proves that an existing name is replaced.
  app.profileName = "previous.ini";
  EXPECT_TRUE(app.InitInstance());
  EXPECT_EQ(app.profileName, "Corv18.ini");
  ASSERT_EQ(app.GetTaskCount(), 1);
  EXPECT_NE(dynamic_cast<zDllReIndexClientra*>(app.GetTask(0)), nullptr);
  EXPECT_EQ(app.AreThereOptions(0), 0);
  EXPECT_EQ(app.IncludeThisTask(0), 1);
  app.DoOptions(123, 0);
  // The library's own engine context: up and configured, released at exit.
  EXPECT_EQ(app.engineContext.initialised, 1);
  EXPECT_EQ(app.engineContext.context.maintenanceExclusive, 0);
  EXPECT_EQ(app.ExitInstance(), 0);
  EXPECT_EQ(app.engineContext.initialised, 0);
}

TEST_F(AppTest, WithoutProductFileTheApplicationStillStarts) {
  zCvDBRdxApp app;
  EXPECT_TRUE(app.InitInstance());
  EXPECT_EQ(app.profileName, "");
  EXPECT_EQ(app.GetTaskCount(), 1);
  app.ExitInstance();
}

TEST_F(AppTest, IndexOutsideTheListIsRejectedWithoutEffect) {
  zCvDBRdxApp app;
  app.InitInstance();
  TASKINFO record;
  std::memset(&record, 0xAB, sizeof record);
  TASKINFO before = record;
  // With one task only index 0 is valid: 1 is the first past the end, and the negative values
  // would slip through a signed check of the upper bound alone.
  for (int32_t bad : {-1, 1, 5, INT32_MIN, INT32_MAX}) {
    EXPECT_THROW(app.GetTaskInfo(bad, &record), platform::InvalidArgException) << bad;
    EXPECT_THROW(app.DoTask(bad, nullptr), platform::InvalidArgException);
    EXPECT_THROW(app.AreThereOptions(bad), platform::InvalidArgException);
    EXPECT_THROW(app.IncludeThisTask(bad), platform::InvalidArgException);
  }
  EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
  // The option argument comes first, the index second.
  EXPECT_THROW(app.DoOptions(0, 5), platform::InvalidArgException);
  app.DoOptions(5, 0);
  app.ExitInstance();
}

TEST_F(AppTest, ForwardsToTheTaskAndOwnsIt) {
  std::vector<int> deleted;
  {
    // The inner scope destroys app before deleted is checked; the test itself never frees the two
    // tasks, since AddTask hands them over.
    CBaseTaskDllApp app;
    auto* first = new CountingTask(0, &deleted);
    app.AddTask(first);
    app.AddTask(new CountingTask(1, &deleted));
    EXPECT_EQ(app.GetTaskCount(), 2);
    TASKINFO record{};
    EXPECT_EQ(app.GetTaskInfo(1, &record), 1);  // the index, not the task's result
    EXPECT_EQ(app.DoTask(0, nullptr), 5);
    app.DoOptions(9, 0);
    EXPECT_EQ(first->options, std::vector<int32_t>{9});
  }
  EXPECT_EQ(deleted, (std::vector<int>{0, 1}));  // index 0 first
}

}  // namespace
