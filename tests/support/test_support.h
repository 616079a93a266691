// Helpers every test program shares.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/clock.h"

namespace cvtest {

// What a scheduled run tells where it cannot look for the suite's main
// program: test programs run with no display on Linux (test_main.cpp);
// Windows always looks, and there both are empty.
#ifdef _WIN32
inline std::string NoDisplayNotice() { return std::string(); }
inline std::string NoDisplayLogLine() { return std::string(); }
#else
inline std::string NoDisplayNotice() { return "Main program not looked for: no display: DISPLAY is not set"; }
inline std::string NoDisplayLogLine() { return "    --" + NoDisplayNotice() + "\r\n"; }
#endif

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }  // ends in '/'
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// A clock whose sleeps return at once and only move its time forward.
// Installed as the default clock for its lifetime.
class FakeClock : public platform::Clock {
 public:
  FakeClock();
  ~FakeClock() override;
  void SleepMs(uint32_t ms) override;
  int64_t NowMs() override { return now_; }

  const std::vector<uint32_t>& sleeps() const { return sleeps_; }
  int64_t slept() const;
  // Called with the sleep's number (1 for the first) before it returns: a
  // test acts there, in the middle of a wait.
  std::function<void(int sleepNumber)> onSleep;

 private:
  int64_t now_ = 1000000;
  std::vector<uint32_t> sleeps_;
};

// Sets an environment variable for its lifetime, then puts back what was
// there before (or unsets it).
class ScopedEnvVar {
 public:
  ScopedEnvVar(std::string name, const std::string& value);
  ~ScopedEnvVar();
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Names dir the system's temporary directory, for this process and the
// programs it starts, for its lifetime: TMPDIR on Linux, TMP and TEMP on
// Windows (which does not read TMPDIR).
class ScopedTempDirectory {
 public:
  explicit ScopedTempDirectory(const std::string& dir);

 private:
#ifdef _WIN32
  ScopedEnvVar tmp_, temp_;
#else
  ScopedEnvVar tmpdir_;
#endif
};

// Standard error written into a file of a temporary folder of its own
// while the object lives (gtest's capture writes to /tmp on Linux,
// whatever TMPDIR says).
class CapturedStderr {
 public:
  CapturedStderr();
  ~CapturedStderr();
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  // Ends the capture and gives what was written.
  std::string Take();

 private:
  TempDir dir_;
  int saved_ = -1;
};

// Whether an executable of that name is in a directory of $PATH.
bool OnPath(const std::string& program);

#ifndef _WIN32
// Lets other users reach `dir`: every folder above it that this process
// owns gets search permission for others (not reading). False when a folder
// above it still keeps them out.
bool LetOtherUsersThrough(const std::string& dir);
// Runs `body` in a child process as another user (group, then user set, so
// it keeps no privilege), and gives its result; nothing when the child could
// not become that user or ended otherwise. Needs root.
std::optional<int> RunAsUser(unsigned uid, unsigned gid, const std::function<int()>& body);
#endif

void WriteFile(const std::string& path, const std::string& data);

// The text split at '\n' (a last line without one included).
std::vector<std::string> SplitLines(const std::string& text);

// How the suite's account writer stores an identifier: the reverse of
// UnscrambleValue with the same maximum and shift.
std::string ScrambleAccountValue(const std::string& plain, int maximum, int shift);
std::string ReadFile(const std::string& path);

}  // namespace cvtest
