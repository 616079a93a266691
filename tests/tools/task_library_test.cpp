#include "tools/task_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/os/activity.h"
#include "platform/os/bstr.h"
#include "platform/os/module.h"
#include "test_support.h"
#include "tool_test_support.h"

namespace {

// One installation for the whole program: the library reads it as it loads.
class Installation : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = new cvtest::TempDir;
    cvtest::WriteFile(*dir_ / "corprd18.ini", "[SKU]\r\nID=Corvantis\r\nINIFile=Corv18.ini\r\n");
    cvtest::WriteFile(*dir_ / "Corv18.ini", "[UninstallInfo]\r\nCommonFiles=\r\n");
    cvtest::WriteFile(*dir_ / "CorTskSch18.ini", "[IndexDatabase]\r\nLastRun=yesterday\r\nStatus=3\r\n");
    platform::SetInstallDirOverride(dir_->path());
  }
  void TearDown() override {
    platform::SetInstallDirOverride("");
    delete dir_;
  }

 private:
  cvtest::TempDir* dir_ = nullptr;
};

::testing::Environment* const kInstallation = ::testing::AddGlobalTestEnvironment(new Installation);

class TaskLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    lib_ = tool::TaskLibrary::Open(cvtest::TaskLibraryFile(), &error);
    ASSERT_TRUE(lib_) << error;
  }
  std::unique_ptr<tool::TaskLibrary> lib_;
};

TEST_F(TaskLibraryTest, DescribesItsOneTask) {
  EXPECT_EQ(lib_->GetDllVersion(), 101060);
  ASSERT_EQ(lib_->GetTaskCount(), 1);
  TASKINFO record{};
  EXPECT_EQ(lib_->GetTaskInfo(0, &record), 0);
  EXPECT_EQ(platform::BstrToAnsi(record.Title), "Perform Clientra Tune-up");
  EXPECT_EQ(platform::BstrToAnsi(record.LastRun), "yesterday");  // from the installation's schedule
  EXPECT_EQ(record.Status, 3);
  EXPECT_EQ(record.DoUpdate, 1);
  EXPECT_EQ(record.HostNumber, 30);
  tool::FreeTaskInfo(&record);
  EXPECT_EQ(record.Title, nullptr);
  EXPECT_EQ(lib_->IncludeThisTask(0), 1);
  EXPECT_EQ(lib_->AreThereOptions(0), 0);
  lib_->DoOptions(12345, 0);
}

// What the observer was told of a call that ended on a failure.
class FailureWatch : public platform::ActivityObserver {
 public:
  FailureWatch() : previous_(platform::SetActivityObserver(this)) {}
  ~FailureWatch() override { platform::SetActivityObserver(previous_); }
  void OnActivity(const platform::Activity& a) override {
    if (a.kind == platform::ActivityKind::kFailure) told.push_back(std::string(a.reason));
  }
  std::vector<std::string> told;

 private:
  platform::ActivityObserver* previous_;
};

// No exception leaves an export: a bad index gives the export's failure
// result, says why, and changes nothing (the record stays as given).
TEST_F(TaskLibraryTest, BadIndexGivesTheFailureResultAndSaysWhy) {
  TASKINFO record;
  std::memset(&record, 0x5A, sizeof record);
  TASKINFO before = record;
  FailureWatch watch;
  EXPECT_EQ(lib_->GetTaskInfo(1, &record), cvdbrx_exports::kNoTask);
  EXPECT_EQ(lib_->GetTaskInfo(-1, &record), cvdbrx_exports::kNoTask);
  EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
  EXPECT_EQ(lib_->GetTaskInfo(0, nullptr), cvdbrx_exports::kNoTask);
  lib_->DoOptions(0, 5);
  EXPECT_EQ(lib_->DoTask(1, nullptr), cvdbrx_exports::kTaskFailed);
  EXPECT_EQ(lib_->AreThereOptions(-1), 0);
  EXPECT_EQ(lib_->IncludeThisTask(1), 0);
  const std::vector<std::string> expected = {
      "GetTaskInfo: task index 1 out of range", "GetTaskInfo: task index -1 out of range",
      "GetTaskInfo: GetTaskInfo without a record", "DoOptions: task index 5 out of range",
      "DoTask: task index 1 out of range",       "AreThereOptions: task index -1 out of range",
      "IncludeThisTask: task index 1 out of range"};
  EXPECT_EQ(watch.told, expected);
  // The library is as it was.
  EXPECT_EQ(lib_->GetTaskCount(), 1);
  EXPECT_EQ(lib_->IncludeThisTask(0), 1);
}

TEST_F(TaskLibraryTest, DirectEntryPointsLeaveTheTaskListAlone) {
  TASKINFO first{};
  lib_->GetTaskInfo(0, &first);
  lib_->RepairJournals();
  lib_->CompactJournals();
  lib_->ReindexClientra();
  EXPECT_EQ(lib_->GetTaskCount(), 1);
  TASKINFO second{};
  EXPECT_EQ(lib_->GetTaskInfo(0, &second), 0);
  EXPECT_EQ(platform::BstrToAnsi(second.TaskKey), platform::BstrToAnsi(first.TaskKey));
  EXPECT_EQ(platform::BstrToAnsi(second.DayToRun), platform::BstrToAnsi(first.DayToRun));
  EXPECT_EQ(second.Status, first.Status);
  tool::FreeTaskInfo(&first);
  tool::FreeTaskInfo(&second);
}

TEST(TaskLibraryOpen, ClearErrorsForMissingLibraryOrExport) {
  std::string error;
  EXPECT_EQ(tool::TaskLibrary::Open("/nonexistent/libcvdbrx.so", &error), nullptr);
  EXPECT_NE(error.find("cannot load the task library /nonexistent/libcvdbrx.so"), std::string::npos) << error;

  error.clear();
  EXPECT_EQ(tool::TaskLibrary::Open(cvtest::BuildDir() + "/lib/libcvplatform.so", &error), nullptr);
  EXPECT_NE(error.find("export GetDllVersion is missing"), std::string::npos) << error;
}

}  // namespace
