// The main program seen on the X11 desktop: a window of the suite's class
// and title, opened by another process on an Xvfb of our own, stops the
// scheduled run before any table; once it closes the run goes ahead.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "scheduled_test_env.h"

#include "platform/framework/windows.h"
#include "test_support.h"

namespace cvtest {
namespace {

bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Reads one line from fd within the time; empty on time-out or end.
std::string ReadLine(int fd, int timeoutMs) {
  std::string line;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, timeoutMs) > 0) {
    char c;
    if (::read(fd, &c, 1) != 1 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

class Child {
 public:
  // Starts argv with stdout piped to us; stdin piped when keepStdin.
  bool Start(std::vector<std::string> argv, bool displayFd) {
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::close(in[1]);
      ::close(out[0]);
      int devnull = ::open("/dev/null", O_WRONLY);
      if (displayFd) {
        argv.insert(argv.begin() + 1, {"-displayfd", std::to_string(out[1])});
        ::dup2(devnull, 1);
      } else {
        ::dup2(out[1], 1);
      }
      ::dup2(devnull, 2);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    out_ = out[0];
    in_ = in[1];
    return pid_ > 0;
  }
  std::string Line() { return ReadLine(out_, 20000); }
  void Stop(bool byInput) {
    if (pid_ <= 0) return;
    if (in_ >= 0) ::close(in_), in_ = -1;
    if (!byInput) ::kill(pid_, SIGTERM);
    // A server that does not go within two seconds is killed.
    for (int i = 0; i < 200 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(10000);
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  ~Child() {
    Stop(false);
    if (out_ >= 0) ::close(out_);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
};

class DesktopMainProgram : public ScheduledRunFixture {
 protected:
  void SetUp() override {
    if (!cvtest::OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    helper_ = std::string(CVDBRX_BUILD_DIR) + "/bin/cvtest_x11_window";
    ASSERT_TRUE(Executable(helper_)) << helper_;
    ASSERT_TRUE(server_.Start({"Xvfb", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"}, true));
    std::string number = server_.Line();
    ASSERT_FALSE(number.empty()) << "Xvfb did not report a display";
    display_.emplace("DISPLAY", ":" + number);
  }
  void TearDown() override {
    display_.reset();
    platform::TopLevelWindows();  // the desktop's entries leave the list
  }

  std::string helper_;
  Child server_;
  std::optional<cvtest::ScopedEnvVar> display_;
};

TEST_F(DesktopMainProgram, AnotherProcessWindowStopsTheRunUntilItCloses) {
  Child other;
  ASSERT_TRUE(other.Start({helper_, "Notepad", "Corvantis - 2018 - notes.txt"}, false));
  ASSERT_EQ(other.Line(), "ready");
  Child main;
  ASSERT_TRUE(main.Start({helper_, "QORTFRM18", "Corvantis - 2018 - Smith, Jane"}, false));
  ASSERT_EQ(main.Line(), "ready");

  platform::Window* found = platform::FindNextWindowOfClass(nullptr, "qortfrm18");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(platform::GetWindowTitle(found), "Corvantis - 2018 - Smith, Jane");

  const std::string table = Table("EFMAIN");
  const std::string before = ReadFile(table);
  EXPECT_EQ(task_.DoTask(&info_), 1);
  EXPECT_EQ(ReadFile(table), before);
  EXPECT_NE(LogText().find("----No Clientra Files Updated--Corvantis is running\r\n"), std::string::npos);

  main.Stop(true);
  EXPECT_EQ(platform::FindNextWindowOfClass(nullptr, "QORTFRM18"), nullptr);
  EXPECT_EQ(task_.DoTask(&info_), 0);
  EXPECT_NE(ReadFile(table), before);
}

}  // namespace
}  // namespace cvtest
