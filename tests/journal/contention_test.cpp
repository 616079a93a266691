// Two processes contending for one journal: the second waits through its
// retries and gets the journal once the first lets it go.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "journal/buffered_file.h"
#include "journal/journal_file.h"
#include "journal_test_util.h"
#include "platform/framework/file.h"
#include "test_support.h"

using jtest::E;

namespace {

// A child that holds path exclusively until told to let go.
class Holder {
 public:
  explicit Holder(const std::string& path) {
    EXPECT_EQ(::pipe(toChild_), 0);
    EXPECT_EQ(::pipe(toParent_), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      platform::BinaryFile file;
      char c = file.Open(path, journal::kLoadMode, nullptr) ? 'h' : 'x';
      (void)!::write(toParent_[1], &c, 1);
      (void)!::read(toChild_[0], &c, 1);
      file.Close();
      c = 'r';
      (void)!::write(toParent_[1], &c, 1);
      ::_exit(0);
    }
    char c = 0;
    EXPECT_EQ(::read(toParent_[0], &c, 1), 1);
    EXPECT_EQ(c, 'h');
  }
  void Release() {
    char c = 'g';
    EXPECT_EQ(::write(toChild_[1], &c, 1), 1);
    EXPECT_EQ(::read(toParent_[0], &c, 1), 1);
    EXPECT_EQ(c, 'r');
  }
  ~Holder() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    for (int fd : {toChild_[0], toChild_[1], toParent_[0], toParent_[1]}) ::close(fd);
  }

 private:
  pid_t pid_ = -1;
  int toChild_[2];
  int toParent_[2];
};

}  // namespace

TEST(JournalContention, LoadWaitsForAnotherProcess) {
  cvtest::TempDir dir;
  std::string path = dir / "j.jn1";
  std::vector<E> content = {{1, "EFMAIN", "K1", "F", "v"}};
  cvtest::WriteFile(path, jtest::Journal(2, content));
  Holder holder(path);
  // The other process lets go during the third wait.
  jtest::ActionClock clock([&](int sleep) {
    if (sleep == 3) holder.Release();
  });
  JournalFile journal(path);
  EXPECT_TRUE(journal.isOpen);
  EXPECT_EQ(clock.sleeps, 3);
  EXPECT_EQ(jtest::Describe(journal.entries), jtest::Describe(content));
}

TEST(JournalContention, AppendAsksThenGetsTheJournalOnOk) {
  cvtest::TempDir dir;
  std::string path = dir / "j.jn1";
  cvtest::WriteFile(path, jtest::Counter(2));
  Holder holder(path);
  jtest::ActionClock clock(nullptr);
  // The user closes the suite on the other workstation, then clicks OK.
  jtest::BoxAnswers answers([&](int) {
    holder.Release();
    return platform::kIdOk;
  });
  E e{1, "EFMAIN", "K1", "F", "v"};
  JournalEntryList list;
  list.emplace_back(e.kind, e.aux, e.table, e.key, e.field, e.value);
  JournalFile::AppendEntries(list, path, true);
  EXPECT_EQ(answers.texts.size(), 1u);
  EXPECT_EQ(clock.sleeps, 60);
  EXPECT_EQ(cvtest::ReadFile(path), jtest::Journal(3, {e}));
}
