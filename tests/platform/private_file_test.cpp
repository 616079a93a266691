// A file that decides where secrets go (the installation's cvdbrx.conf) is
// used only when nobody but its owner, this user or root, can have written
// it, as ssh treats its configuration; nothing of a refused file is handed
// out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/os/private_file.h"
#include "test_support.h"

using platform::Status;

namespace {

TEST(PrivateFile, UsedOnlyWhenNoOtherUserMayWriteIt) {
  cvtest::TempDir dir;
  const std::string path = dir / "cvdbrx.conf";
  struct Case {
    mode_t mode;
    const char* refusal;  // nullptr: used
  } cases[] = {
      {0600, nullptr},
      {0644, nullptr},
      {0400, nullptr},
      {0620, "writable by its group (mode 0620)"},
      {0602, "writable by all users (mode 0602)"},
      {0666, "writable by its group and all users (mode 0666)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    cvtest::WriteFile(path, "[Engine]\nEncryptionKey=ABCDEFGHIJKLMNOP\n");
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    std::string text = "left over";
    const Status s = platform::ReadPrivateFile(path, &text);
    if (!c.refusal) {
      EXPECT_TRUE(s.ok()) << s.ToString();
      EXPECT_EQ(text, "[Engine]\nEncryptionKey=ABCDEFGHIJKLMNOP\n");
    } else {
      EXPECT_EQ(s.kind(), Status::kAccessDenied);
      EXPECT_EQ(s.message(), path + ": " + c.refusal + ", not by its owner alone");
      EXPECT_EQ(text, "");
    }
  }

  // Missing, or not a regular file: never followed, never read.
  std::string text = "left over";
  EXPECT_EQ(platform::ReadPrivateFile(dir / "none.conf", &text).kind(), Status::kNotFound);
  EXPECT_EQ(text, "");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(path.c_str(), (dir / "link.conf").c_str()), 0);
  EXPECT_EQ(platform::ReadPrivateFile(dir / "link.conf", &text).kind(), Status::kNotRegularFile);
  ASSERT_EQ(::mkdir((dir / "dir.conf").c_str(), 0700), 0);
  EXPECT_EQ(platform::ReadPrivateFile(dir / "dir.conf", &text).kind(), Status::kNotRegularFile);
  EXPECT_EQ(text, "");
}

// Another user's file is refused, and root's is used, by root and by any
// other user (a child process that gives up root for nobody's account).
TEST(PrivateFile, AnotherUsersFileIsRefusedRootsIsUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
  constexpr uid_t kNobody = 65534, kOther = 65533;
  cvtest::TempDir dir;
  for (const char* name : {"root.conf", "nobody.conf", "other.conf"}) cvtest::WriteFile(dir / name, "[A]\nB=C\n");
  ASSERT_EQ(::chown((dir / "nobody.conf").c_str(), kNobody, gid_t(-1)), 0);
  ASSERT_EQ(::chown((dir / "other.conf").c_str(), kOther, gid_t(-1)), 0);

  std::string text;
  EXPECT_TRUE(platform::ReadPrivateFile(dir / "root.conf", &text).ok());
  const Status s = platform::ReadPrivateFile(dir / "nobody.conf", &text);
  EXPECT_EQ(s.kind(), Status::kAccessDenied);
  EXPECT_NE(s.message().find("nobody.conf: owned by "), std::string::npos) << s.message();
  EXPECT_NE(s.message().find("(uid 65534), not by root"), std::string::npos) << s.message();
  EXPECT_EQ(text, "");

  // The child works in the directory, so it needs no access to the ones above.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    std::string t;
    int wrong = 0;
    if (!platform::ReadPrivateFile("root.conf", &t).ok()) wrong |= 1;
    if (!platform::ReadPrivateFile("nobody.conf", &t).ok()) wrong |= 2;
    if (platform::ReadPrivateFile("other.conf", &t).kind() != Status::kAccessDenied) wrong |= 4;
    ::_exit(wrong);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: root's refused, 2: its own refused, 4: another's used, 100: no child";
}

}  // namespace
