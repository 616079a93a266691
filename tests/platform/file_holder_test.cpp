// Who holds a file, from the kernel's lock table: a child process takes a
// lock and the parent names it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/os/activity.h"
#include "platform/os/file_holder.h"
#include "test_support.h"

namespace {

enum class Lock { kFlock, kRecord, kOpenFileDescription };

// A child that holds path with the lock until it is killed.
class Holder {
 public:
  Holder(const std::string& path, Lock lock) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(path.c_str(), O_RDWR);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      bool ok = fd >= 0;
      if (ok && lock == Lock::kFlock) ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (ok && lock == Lock::kRecord) ok = ::fcntl(fd, F_SETLK, &fl) == 0;
      if (ok && lock == Lock::kOpenFileDescription) ok = ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
      const char c = ok ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ok_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~Holder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return ok_; }
  std::string Name() const {
    std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name + " (pid " + std::to_string(pid_) + ")";
  }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

struct Reasons : platform::ActivityObserver {
  void OnActivity(const platform::Activity& a) override { seen.push_back(std::string(a.reason)); }
  std::vector<std::string> seen;
};

TEST(FileHolder, TheProcessBehindAFlockOrRecordLockIsNamedAndNoneOtherwise) {
  cvtest::TempDir dir;
  const std::string path = dir / "FRONTDESK.jn1";
  cvtest::WriteFile(path, "x");
  EXPECT_EQ(platform::FileHolder(path), "");
  EXPECT_EQ(platform::ReasonWithHolder("held by another program", path), "held by another program");
  EXPECT_EQ(platform::FileHolder(dir / "missing.jn1"), "");

  for (Lock lock : {Lock::kFlock, Lock::kRecord}) {
    Holder holder(path, lock);
    ASSERT_TRUE(holder.ok());
    EXPECT_EQ(platform::FileHolder(path), holder.Name());
    EXPECT_EQ(platform::ReasonWithHolder("held by another program", path), "held by " + holder.Name());
    EXPECT_EQ(platform::ReasonWithHolder("in use, to be replaced", path), "in use, to be replaced; held by " + holder.Name());

    // The wait an observer is told of names it; the file beside it is free.
    Reasons r;
    platform::ActivityObserver* previous = platform::SetActivityObserver(&r);
    platform::NoteWait(path, "loading", "held by another program", 1, 20);
    platform::NoteWait(dir / "other.jn1", "loading", "held by another program", 1, 20);
    platform::SetActivityObserver(previous);
    ASSERT_EQ(r.seen.size(), 2u);
    EXPECT_EQ(r.seen[0], "held by " + holder.Name());
    EXPECT_EQ(r.seen[1], "held by another program");
  }
  // An open file description's lock belongs to no process: not named.
  Holder holder(path, Lock::kOpenFileDescription);
  ASSERT_TRUE(holder.ok());
  EXPECT_EQ(platform::FileHolder(path), "");
}

}  // namespace
