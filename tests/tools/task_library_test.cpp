#include "tools/task_library.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/os/bstr.h"
#include "platform/framework/exceptions.h"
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

TEST_F(TaskLibraryTest, BadIndexRaisesThePlatformException) {
  TASKINFO record;
  std::memset(&record, 0x5A, sizeof record);
  TASKINFO before = record;
  EXPECT_THROW(lib_->GetTaskInfo(1, &record), platform::InvalidArgException);
  EXPECT_THROW(lib_->GetTaskInfo(-1, &record), platform::InvalidArgException);
  EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
  EXPECT_THROW(lib_->DoOptions(0, 5), platform::InvalidArgException);
  EXPECT_THROW(lib_->DoTask(1, nullptr), platform::InvalidArgException);
  EXPECT_THROW(lib_->AreThereOptions(-1), platform::InvalidArgException);
  EXPECT_THROW(lib_->IncludeThisTask(1), platform::InvalidArgException);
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
