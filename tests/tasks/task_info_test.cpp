#include <cstring>

#include "../settings/install_fixture.h"
#include "platform/os/bstr.h"
#include "tasks/reindex_task.h"

namespace {

class TaskInfoTest : public cvtest::InstallFixture {
 protected:
  ~TaskInfoTest() override { Free(); }
  TASKINFO& Fill() {
    Free();
    std::memset(&record_, 0, sizeof record_);
    EXPECT_EQ(task_.GetTaskInfo(&record_), 0);
    return record_;
  }
  void Free() {
    for (platform::BSTR* t : {&record_.Description, &record_.Title, &record_.DayToRun, &record_.NextRun,
                              &record_.DefaultDayToRun, &record_.LastRun, &record_.HostText, &record_.TaskKey}) {
      platform::SysFreeString(*t);
      *t = nullptr;
    }
  }
  static std::string Text(platform::BSTR s) { return platform::BstrToAnsi(s); }

  zDllReIndexClientra task_;
  TASKINFO record_{};
};

TEST_F(TaskInfoTest, WithoutScheduleFile) {
  TASKINFO& r = Fill();
  EXPECT_EQ(Text(r.Description), "Optimizes the Clientra files for maximum performance");
  EXPECT_EQ(Text(r.Title), "Perform Clientra Tune-up");
  EXPECT_EQ(Text(r.DayToRun), "0,1,1,1,1,1,0");
  EXPECT_EQ(Text(r.DefaultDayToRun), "0,1,1,1,1,1,0");
  EXPECT_NE(r.NextRun, nullptr);  // an empty string, not none
  EXPECT_EQ(Text(r.NextRun), "");
  EXPECT_EQ(Text(r.LastRun), "");
  EXPECT_EQ(Text(r.HostText), "04");
  EXPECT_EQ(Text(r.TaskKey), "IndexDatabase");
  EXPECT_EQ(r.DoUpdate, 1);
  EXPECT_EQ(r.HostValue1, 0);
  EXPECT_EQ(r.HostValue2, 0);
  EXPECT_EQ(r.HostValue3, 1);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.HostNumber, 30);
  EXPECT_EQ(r.HostValue4, 0);
  EXPECT_EQ(task_.taskKey, "IndexDatabase");
  EXPECT_EQ(task_.title, "Perform Clientra Tune-up");
}

// The host may hand in a record with whatever its text fields held: they
// are overwritten, never read or freed.
TEST_F(TaskInfoTest, OldTextsAreNeitherReadNorFreed) {
  std::memset(&record_, 0x5A, sizeof record_);
  ASSERT_EQ(task_.GetTaskInfo(&record_), 0);
  EXPECT_EQ(Text(record_.DayToRun), "0,1,1,1,1,1,0");
  EXPECT_EQ(Text(record_.NextRun), "");
  EXPECT_EQ(Text(record_.TaskKey), "IndexDatabase");
  EXPECT_EQ(record_.Status, 0);
  EXPECT_EQ(record_.HostValue4, 0);
}

TEST_F(TaskInfoTest, ScheduleFromTheTaskSectionOnly) {
  WriteProduct("Corvantis");
  Write("CorTskSch18.ini",
        "[Other]\r\nDayToRun=0,0,0,0,0,0,0\r\nStatus=9\r\n"
        "[IndexDatabase]\r\nDayToRun=1,1,1,1,1,1,1\r\nNextRun=2018-03-01 02:00\r\n"
        "LastRun=2018-02-22 02:00\r\nStatus=2\r\nDoUpdate=0\r\n");
  TASKINFO& r = Fill();
  EXPECT_EQ(Text(r.DayToRun), "1,1,1,1,1,1,1");
  EXPECT_EQ(Text(r.NextRun), "2018-03-01 02:00");
  EXPECT_EQ(Text(r.LastRun), "2018-02-22 02:00");
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.DoUpdate, 1);  // read, then set
  EXPECT_EQ(Text(r.DefaultDayToRun), "0,1,1,1,1,1,0");

  // Each call reflects the file at that moment.
  Write("CorTskSch18.ini", "[IndexDatabase]\nDayToRun=\nStatus=5\n");
  TASKINFO& again = Fill();
  EXPECT_EQ(Text(again.DayToRun), "0,1,1,1,1,1,0");  // empty: the default mask
  EXPECT_EQ(again.Status, 5);
}

TEST_F(TaskInfoTest, StatusTakesTheLeadingNumber) {
  struct Case {
    const char* text;
    int32_t status;
  } cases[] = {{"7", 7}, {"  -3", -3}, {"+4", 4}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"99999999999", INT32_MAX}};
  for (const Case& c : cases) {
    Write("CorTskSch18.ini", std::string("[IndexDatabase]\nStatus=") + c.text + "\n");
    EXPECT_EQ(Fill().Status, c.status) << c.text;
  }
}

TEST_F(TaskInfoTest, EditionChoosesTheScheduleFile) {
  WriteProduct("Quessa");
  Write("CorTskSch18.ini", "[IndexDatabase]\nStatus=1\n");
  Write("QueTskSch18.ini", "[IndexDatabase]\nStatus=2\n");
  Write("MirTskSch18.ini", "[IndexDatabase]\nStatus=3\n");
  EXPECT_EQ(task_.GetScheduleFilePath(), Install("QueTskSch18.ini"));
  EXPECT_EQ(Fill().Status, 2);
  ResetSettingsCaches();
  WriteProduct("Tandry");
  EXPECT_EQ(Fill().Status, 3);
  ResetSettingsCaches();
  WriteProduct("Nothing");
  EXPECT_EQ(task_.GetScheduleFilePath(), Install("CorTskSch18.ini"));
  EXPECT_EQ(Fill().Status, 1);
}

TEST_F(TaskInfoTest, ProductNames) {
  struct Case {
    const char* id;
    const char* name;
  } cases[] = {{"Corvantis", "Corvantis"},
               {"Quessa", "Corvantis Quessa Edition"},
               {"Tandry", "Corvantis Mirel Edition"},
               {"Other", "Corvantis"}};
  for (const Case& c : cases) {
    ResetSettingsCaches();
    WriteProduct(c.id);
    EXPECT_EQ(task_.GetProductName(), c.name);
    EXPECT_EQ(task_.productName, c.name);
  }
}

TEST_F(TaskInfoTest, BaseOperations) {
  // A common-files folder of the test's own: without one the run's log
  // goes to the root of the file system.
  WriteProduct("Corvantis");
  Write("Corvantis.ini", "[UninstallInfo]\r\nCommonFiles=" + install_.path() + "\r\n");
  EXPECT_EQ(task_.AreThereOptions(), 0);
  EXPECT_EQ(task_.IncludeThisTask(), 1);
  task_.DoOptions(42);
  task_.LogStatus(201, "text");
  cvtest::FakeClock clock;  // the run's settle wait passes at once
  EXPECT_EQ(task_.DoTask(nullptr), 1);  // nothing updated: no data folder to scan
  EXPECT_NE(cvtest::ReadFile(Install("CLTUNEUP.TXT")).find("\r\n----Unable to Scan the Common Directory\r\n"),
            std::string::npos);
}

}  // namespace
