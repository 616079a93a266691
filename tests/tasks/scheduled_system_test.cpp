// What the scheduled run meets from the system around it: a quit the host
// asked for, and files the system refuses to remove.
#include "scheduled_test_env.h"

#include "platform/framework/exceptions.h"
#include "platform/framework/message.h"

#include <unistd.h>

namespace cvtest {
namespace {

class ScheduledSystemTest : public ScheduledRunFixture {
 protected:
  void SetUp() override { platform::DiscardPendingMessages(); }
  void TearDown() override { platform::DiscardPendingMessages(); }

  // What ended a run that ends early (the framework's cause in words), with
  // the file named; its result is then 1.
  std::string RunCause(std::string* named) {
    const EndedRun ended = RunAndWatch();
    *named = ended.path;
    if (!ended.reason.empty()) {
      EXPECT_EQ(ended.result, 1);
    }
    return ended.Cause();
  }
};

// The run dispatches one message of the host's queue first; a quit the host
// asked for before the run is not that message, and is still there after.
TEST_F(ScheduledSystemTest, AQuitAskedForBeforeTheRunOutlivesIt) {
  KeepOnly({"EFMAIN"});
  platform::PostQuitMessage(4);

  EXPECT_EQ(task_.DoTask(&info_), 0);

  platform::Message m;
  ASSERT_TRUE(platform::PeekMessage(&m));
  EXPECT_EQ(m.message, platform::kWmQuit);
  EXPECT_EQ(m.wParam, 4u);
}

// A temporary file that another program holds exclusively, or that is
// read-only, is not deleted: the run ends there, with the result 1 and the
// reason told to the host.
TEST_F(ScheduledSystemTest, HeldOrReadOnlyTemporaryFileStaysAndEndsTheRun) {
  KeepOnly({"EFMAIN"});
  const std::string held = layout_.saveDir + "~$ret0001.tmp";
  ASSERT_TRUE(Exists(held));
  std::unique_ptr<platform::File> holder;
  ASSERT_TRUE(platform::SystemEnv()->OpenFile(held, platform::kOpenRead | platform::kOpenExclusive, &holder).ok());
  std::string named;
  EXPECT_EQ(RunCause(&named), "sharing violation");
  EXPECT_EQ(named, held);
  EXPECT_TRUE(Exists(held));
  holder.reset();

  const std::string readOnly = layout_.saveDir + "~$ro.tmp";
  WriteFile(readOnly, "draft");
  ASSERT_TRUE(platform::SystemEnv()->SetReadOnly(readOnly, true).ok());
  EXPECT_EQ(RunCause(&named), "access denied");
  EXPECT_EQ(named, readOnly);
  EXPECT_EQ(ReadFile(readOnly), "draft");
}

// The users reset ignores a lock file it cannot remove: the file stays and
// the run goes on.
TEST_F(ScheduledSystemTest, HeldUsersLockFileStaysAndTheRunGoesOn) {
  KeepOnly({"EFMAIN"});
  const std::string lock = layout_.commonFilesDir + "~users.lck";
  ASSERT_TRUE(Exists(lock));
  std::unique_ptr<platform::File> holder;
  ASSERT_TRUE(platform::SystemEnv()->OpenFile(lock, platform::kOpenReadWrite | platform::kOpenExclusive, &holder).ok());

  EXPECT_EQ(task_.DoTask(&info_), 0);

  EXPECT_EQ(ReadFile(layout_.commonFilesDir + "users.net"), "0\r\n");
  EXPECT_TRUE(Exists(lock));
  EXPECT_FALSE(TempFilesLeft(layout_.saveDir));
}

// The log and the users file are written only as files of their own: a link
// in the log's place ends the run as a log that cannot be opened, and one
// in the users file's place is a reset that fails, silently; neither
// outside file is touched.
TEST_F(ScheduledSystemTest, LinksInPlaceOfTheLogOrTheUsersFileAreNotWrittenThrough) {
  KeepOnly({"EFMAIN"});
  TempDir outside;
  WriteFile(outside / "other.txt", "someone else's\r\n");
  const std::string users = layout_.commonFilesDir + "users.net";
  ASSERT_TRUE(platform::SystemEnv()->RemoveFile(users).ok());
  ASSERT_EQ(symlink((outside / "other.txt").c_str(), users.c_str()), 0);

  EXPECT_EQ(task_.DoTask(&info_), 0);
  EXPECT_EQ(ReadFile(outside / "other.txt"), "someone else's\r\n");
  EXPECT_FALSE(Exists(layout_.commonFilesDir + "~users.lck"));

  const std::string log = layout_.commonFilesDir + "CLTUNEUP.TXT";
  ASSERT_TRUE(platform::SystemEnv()->RemoveFile(log).ok());
  ASSERT_EQ(symlink((outside / "other.txt").c_str(), log.c_str()), 0);
  std::string named;
  EXPECT_EQ(RunCause(&named), "access denied");
  EXPECT_EQ(named, log);
  EXPECT_EQ(ReadFile(outside / "other.txt"), "someone else's\r\n");
}

}  // namespace
}  // namespace cvtest
