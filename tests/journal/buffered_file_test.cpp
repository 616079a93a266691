#include <gtest/gtest.h>
#include <sys/stat.h>

#include "journal/buffered_file.h"
#include "platform/os/activity.h"
#include "journal_test_util.h"
#include "test_support.h"

TEST(OpenWithRetry, AttemptsAndWaits) {
  cvtest::TempDir dir;
  cvtest::FakeClock clock;
  std::string path = dir / "j.jn1";
  cvtest::WriteFile(path, "x");
  platform::BinaryFile holder;
  ASSERT_TRUE(holder.Open(path, journal::kLoadMode, nullptr));

  platform::BinaryFile file;
  platform::Status error;
  EXPECT_FALSE(OpenWithRetry(path, file, journal::kLoadMode, 0, 1, &error));
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_EQ(error.kind(), platform::Status::kSharingViolation);
  EXPECT_FALSE(OpenWithRetry(path, file, journal::kLoadMode, 20, 1));
  EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>(20, 1000));
  holder.Close();
  EXPECT_TRUE(OpenWithRetry(path, file, journal::kLoadMode, 20, 1));
}

TEST(OpenWithRetry, MissingFileFailsAtOnceUnlessCreated) {
  cvtest::TempDir dir;
  cvtest::FakeClock clock;
  platform::BinaryFile file;
  EXPECT_FALSE(OpenWithRetry(dir / "none.jn1", file, journal::kLoadMode, 20, 1));
  EXPECT_FALSE(OpenWithRetry(dir / "none.jn1", file, journal::kProbeMode, 60, 1));
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_TRUE(OpenWithRetry(dir / "new.jn1", file, journal::kAppendMode, 60, 1));
  EXPECT_EQ(file.GetLength(), 0u);
}

TEST(OpenWithRetry, ReadOnlyJournalOpensForWriting) {
  cvtest::TempDir dir;
  std::string path = dir / "j.jn1";
  cvtest::WriteFile(path, "keep");
  journal::SetJournalReadOnly(path, true);
  platform::BinaryFile file;
  ASSERT_TRUE(OpenWithRetry(path, file, journal::kAppendMode, 0, 1));
  EXPECT_EQ(file.GetLength(), 4u);  // never truncated
}

TEST(BufferedFile, PutsThenWritesOnce) {
  cvtest::TempDir dir;
  jtest::HookEnv env;
  zBufferedFile file;
  ASSERT_TRUE(OpenWithRetry(dir / "b.jn1", file, journal::kAppendMode, 0, 1));
  uint8_t buffer[8];
  file.buffer = buffer;
  file.FlushBuffer();
  EXPECT_EQ(env.Calls(cvtest::FileOp::kWrite), 0u);
  EXPECT_EQ(file.GetPosition(), 0u);
  file.PutBytes("abc", 3);
  file.PutBytes("defgh", 5);
  EXPECT_EQ(file.bufferedCount, 8u);
  file.FlushBuffer();
  EXPECT_EQ(env.Calls(cvtest::FileOp::kWrite), 1u);
  EXPECT_EQ(file.bufferedCount, 0u);
  EXPECT_EQ(file.GetPosition(), 8u);
  file.Close();
  EXPECT_EQ(cvtest::ReadFile(dir / "b.jn1"), "abcdefgh");
}

TEST(OpenWithRetry, EachWaitIsToldBeforeItHappens) {
  struct Waits : platform::ActivityObserver {
    explicit Waits(cvtest::FakeClock& c) : clock(c) {}
    void OnActivity(const platform::Activity& a) override {
      seen.push_back(std::string(a.subject) + " " + std::string(a.reason) + " " + std::to_string(a.attempt) + "/" +
                     std::to_string(a.maximum));
      sleepsBefore.push_back(clock.sleeps().size());
    }
    cvtest::FakeClock& clock;
    std::vector<std::string> seen;
    std::vector<size_t> sleepsBefore;
  };
  cvtest::TempDir dir;
  cvtest::FakeClock clock;
  const std::string path = dir / "FRONTDESK.jn1";
  cvtest::WriteFile(path, "x");
  platform::BinaryFile holder;
  ASSERT_TRUE(holder.Open(path, journal::kLoadMode, nullptr));
  Waits waits(clock);
  platform::SetActivityObserver(&waits);
  platform::BinaryFile file;
  EXPECT_FALSE(OpenWithRetry(path, file, journal::kLoadMode, 3, 1));
  holder.Close();
  EXPECT_TRUE(OpenWithRetry(path, file, journal::kLoadMode, 3, 1));
  platform::SetActivityObserver(nullptr);
  EXPECT_EQ(waits.seen, (std::vector<std::string>{path + " held by another program 1/4",
                                                  path + " held by another program 2/4",
                                                  path + " held by another program 3/4"}));
  EXPECT_EQ(waits.sleepsBefore, (std::vector<size_t>{0, 1, 2}));
}
